// Turns at the database: the callers of every thread and process use the file one at a
// time, in the order in which they asked, instead of racing for SQLite's file locks.
// SQLite's own waiting polls in sleeps that grow to 100 ms, so among many waiters some
// lose every race until their timeout ends the statement with "database is locked". A
// turn is a ticket: each waiter waits for its predecessor alone, so it waits as long as
// the callers before it take their turns, never longer, and never past its deadline.
//
// The queue lives in a side file "<database>-turns" beside the database file: an 8-byte
// ticket counter at its start, and open-file-description locks (F_OFD_SETLK) of single
// bytes: the gate (held by the caller whose turn it is), the waiters' mark (read-locked by
// every caller in the queue), the counter's lock and one byte per ticket. These locks
// belong to the caller's own descriptor of the side file, so they separate threads as well
// as processes, go when the descriptor is closed or its process dies, and leave the POSIX
// locks that SQLite holds on the database file alone (closing a descriptor of the database
// file itself would drop those).
//
// When no one else is there a turn costs two system calls: one lock that takes the gate and sees
// that no one waits, one that lets go of the mark; it ends with one more unlock, or with the close
// of the descriptor. A caller that finds the gate taken marks itself waiting (so that no later
// caller slips past the queue), draws a ticket, and waits for its predecessor's byte and then the
// gate. It sleeps in poll(2) on an inotify watch of the side file (IN_MODIFY), which a queued
// caller wakes at the end of its turn by writing its ticket into the file's first page (beside the
// counter, at no byte whose lock means anything). Every write wakes every watch, so only the
// callers near the front (two turns from their predecessor's end at most) watch; one farther back
// sleeps half a millisecond per turn ahead, as the last ticket written says. Every sleep is bounded
// (at most 50 ms, and never past the deadline) and followed by a new look at the lock, so a
// predecessor that wakes no one (it died) costs its successor one such sleep. Nothing of the side
// file is mapped: whatever another process does to it (truncating it under a queue) costs a caller
// its turn at most, never a fault. Where no watch can be had (no inotify instance left, no /proc)
// the predecessor is looked at in sleeps from 50 us to 1 ms, as the gate of a holder that came
// without waiting always is. No wait outlasts the caller's deadline: a caller whose turn has not
// come by then goes on without one (in SQLite's own locking), so a stopped holder, a foreign lock
// on any byte of the side file, or a long queue costs each caller its deadline at most.
//
// The turns serve fairness alone: SQLite's locks still keep the file whole. Programs that
// take no turns (an administrator's sqlite3 shell) meet SQLite's locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace kepadb {

using Clock = std::chrono::steady_clock;

// Where the queue lies in the side file: the ticket counter (8 bytes at offset 0, its
// first byte locked while a ticket is drawn), the gate, the waiters' mark, and the byte
// of each ticket. For programs and tests that look at the queue from outside.
namespace turn_layout {
inline constexpr off_t kCounterByte = 0;
inline constexpr off_t kGateByte = 8;
inline constexpr off_t kWaitersByte = 9;
inline constexpr off_t kFirstTicketByte = off_t{1} << 20;  // ticket n: n % 2^40 after it
off_t TicketByte(uint64_t ticket);
}  // namespace turn_layout

// Opens the side file of the database file `database_file` for the turns, making it (mode
// 0600) when missing. It is kept like the history: a file of the effective user's own
// (own_file.h, checked on the opened descriptor), its mode narrowed to 0600 at most; a
// symbolic link at its name is not followed, a FIFO never waited on. Gives the descriptor, which
// the caller closes, or -1 with errno: ELOOP for a symbolic link, EINVAL for anything else that is
// no regular file (a FIFO, a directory, a device), EMLINK for a second hard link, EPERM when
// another user owns it (the four that TurnsFileRefused names); else as open(2) or fchmod(2) give it
// (EACCES or EROFS: the side file cannot be made, in a read-only directory).
int OpenTurns(const std::string &database_file);

// True when `error`, the errno of a failed OpenTurns, says that something stands at the
// side file's name that is not to be used (rather than that it could not be made).
bool TurnsFileRefused(int error);

// A turn at the database: held from Take (or the constructor that takes it) to GiveBack
// (or the end of the holder). Not copied; one holder per descriptor at a time.
class Turn {
 public:
  Turn() = default;
  // As Take.
  Turn(int turns, Clock::time_point deadline) { Take(turns, deadline); }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  ~Turn() { GiveBack(); }

  // Takes a turn on `turns` (a descriptor from OpenTurns; -1 gives false at once): waits,
  // in non-blocking looks at the locks between bounded sleeps, until every caller that
  // asked before has had its turn, or until `deadline`. True when the turn is held. False
  // when the deadline came first or the kernel refused a lock: nothing is held then, and
  // the caller's work goes on without a turn. A turn belongs to its descriptor, not to the
  // thread: a thread that holds a turn on one descriptor of the side file and asks for
  // another on a second descriptor queues behind itself and waits out the whole deadline.
  bool Take(int turns, Clock::time_point deadline);
  bool Held() const { return turns_ >= 0; }

  // Ends the turn (nothing when none is held): every lock of the descriptor goes, and the
  // caller queued next is woken.
  void GiveBack();
  // The same for a holder that closes the descriptor right after: the close lets go of
  // the locks, so a turn that came without waiting costs no system call here.
  void GiveBackBeforeClose();

 private:
  void Wake();

  int turns_ = -1;       // the side file while the turn is held, else -1
  uint64_t ticket_ = 0;  // the ticket of a turn that came through the queue
  bool queued_ = false;  // a ticket was drawn: the end of the turn wakes the queue
  // The inotify instance that watched the side file while the caller queued; closed only
  // when the turn is over, since a close waits for the kernel (milliseconds).
  int watch_ = -1;
};

}  // namespace kepadb
