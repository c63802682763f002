// Turns at the database: the connections of every thread and process run one statement at
// a time, in the order in which they asked, instead of racing for SQLite's file locks.
// SQLite's own waiting polls in sleeps that grow to 100 ms, so among many waiters some
// lose every race until their timeout ends the statement with "database is locked". A
// turn is a ticket, and each waiter sleeps in the kernel on its predecessor's lock alone,
// so it is woken once, when its predecessor is done, and waits as long as the callers
// before it take their turns, never longer.
//
// The queue lives in a side file "<database>-turns" beside the database file: an 8-byte
// ticket counter at its start, and open-file-description locks (F_OFD_SETLKW), one byte
// per ticket. These locks belong to the connection's own descriptor of the side file,
// so they separate threads as well as processes, go when the connection closes or its
// process dies, and leave the POSIX locks that SQLite holds on the database file alone
// (closing a descriptor of the database file itself would drop those). The turns serve
// fairness alone: SQLite's locks still keep the file whole, and when the side file cannot
// be had (a read-only directory) a connection waits in SQLite's busy handler as before.
// Programs that take no turns (an administrator's sqlite3 shell) meet SQLite's locks.
#pragma once

#include <sys/types.h>

#include <string>

namespace kepadb {

// The side file of the database file `database_file`, opened (made, mode 0600, when
// missing) for the turns; -1 when it cannot be, or is no regular file with one link (a
// symbolic link at its name is not followed, a FIFO never waited on). The caller closes
// it.
int OpenTurns(const std::string &database_file);

// Holds a turn on `turns` (a descriptor from OpenTurns, or -1 for none) from its
// construction to its end: takes the next ticket and waits until every earlier ticket's
// turn is over. When the kernel refuses a lock the statement runs without the turn.
class Turn {
 public:
  explicit Turn(int turns);
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  ~Turn();

 private:
  int turns_ = -1;    // the side file while a ticket is held, else -1
  off_t ticket_ = 0;  // the byte of the ticket held
};

}  // namespace kepadb
