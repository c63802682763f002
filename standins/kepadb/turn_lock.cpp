#include "turn_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>

#include "own_file.h"

namespace kepadb {
namespace {

using std::chrono::microseconds;

using turn_layout::kCounterByte;  // locked while a ticket is drawn
using turn_layout::kGateByte;     // held by the caller whose turn it is
using turn_layout::kWaitersByte;  // read-locked by every caller in the queue
using turn_layout::TicketByte;
// The wake-up: a caller that drew a ticket writes it here (8 bytes, after the counter, the
// gate and the mark) when its turn ends. The write is what wakes the callers that watch
// the side file; what it says, the last turn ended, tells a caller how far back it is.
constexpr off_t kWakeupOffset = 16;

// The sleeps between two looks at a lock: short at first (a turn of the plugin takes a
// millisecond or less on a fast disk), doubled up to a millisecond.
constexpr microseconds kFirstSleep{50};
constexpr microseconds kLongestSleep{1000};
// The longest sleep on a watch: a predecessor that wakes no one (it died) costs its
// successor at most this once. Long, since every queued caller wakes this often: with 128
// callers queued, 5 ms cost a fifth of the throughput in looks at locks still held.
constexpr microseconds kLongestWake{50000};
// A caller with at most this many turns to end before its predecessor's watches the side
// file; one farther back sleeps this long for each turn more, up to kLongestWake. Half a
// plugin's turn on a fast disk, so that it looks again before it comes near.
constexpr uint64_t kWatchedTurns = 2;
constexpr microseconds kSleepPerTurnAhead{500};
// More turns ahead than this: the wake-up written does not belong to this queue (the file
// was cut and its counter started again).
constexpr uint64_t kFarthestAhead = uint64_t{1} << 20;
// How often a caller looks at the waiters' mark before it queues without it: the mark is
// refused only in the moment another caller takes the gate (or to a foreign lock).
constexpr int kMarkAttempts = 3;

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

enum class Lock { kGranted, kBusy, kFailed };

// An open-file-description lock (or unlock) of `length` bytes from `start`, never waiting.
Lock TryLock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return Lock::kGranted;
    if (errno != EINTR) return errno == EAGAIN || errno == EACCES ? Lock::kBusy : Lock::kFailed;
  }
}

// Sleeps that grow from kFirstSleep to kLongestSleep and never reach past the deadline.
class Backoff {
 public:
  explicit Backoff(Clock::time_point deadline) : deadline_(deadline) {}
  // Sleeps once; false, without sleeping, when the deadline has come.
  bool Sleep() {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(next_, deadline_ - now));
    next_ = std::min(next_ * 2, kLongestSleep);
    return true;
  }
  void Restart() { next_ = kFirstSleep; }

 private:
  Clock::time_point deadline_;
  microseconds next_ = kFirstSleep;
};

// Waits for the lock in sleeps; false when the deadline comes first or the kernel
// refuses it.
bool LockBefore(int fd, off_t byte, Backoff &backoff) {
  for (;;) {
    const Lock lock = TryLock(fd, F_WRLCK, byte, 1);
    if (lock == Lock::kGranted) return true;
    if (lock == Lock::kFailed || !backoff.Sleep()) return false;
  }
}

// A watch of the side file's content (inotify, IN_MODIFY): every write of any process to
// the file, above all a wake-up, makes it readable. Nothing is mapped, so nothing that
// another process does to the file (truncating it) can fault the caller. Gives the
// instance, or -1 when the kernel refuses one (the user has used them all) or /proc is
// missing.
int StartWatch(int turns) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", turns);
  if (inotify_add_watch(watch, path, IN_MODIFY) >= 0) return watch;
  close(watch);
  return -1;
}

// Sleeps until the file is written (or was since the last sleep), at most `longest`; the
// events are read, so that the next sleep waits for a new one.
void SleepOnWatch(int watch, microseconds longest) {
  const auto us = longest.count();
  const timespec time{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  pollfd readable{watch, POLLIN, 0};
  // Ends on a write, at the time, or on a signal: each is followed by a new look.
  if (ppoll(&readable, 1, &time, nullptr) <= 0) return;
  alignas(inotify_event) char events[1024];
  while (read(watch, events, sizeof events) == static_cast<ssize_t>(sizeof events)) {
  }
}

// How many turns are to end before the predecessor of `ticket` ends its own, as the last
// wake-up written says; 0 when it says nothing sound (none written yet, the file cut, a
// caller that gave up out of its order).
uint64_t TurnsAhead(int fd, uint64_t ticket) {
  uint64_t ended = 0;
  if (pread(fd, &ended, sizeof ended, kWakeupOffset) != static_cast<ssize_t>(sizeof ended)) {
    return 0;
  }
  const uint64_t ahead = ticket - 1 - ended;  // 1: the predecessor's turn is the next to end
  return ended < ticket - 1 && ahead <= kFarthestAhead ? ahead : 0;
}

// Waits for the predecessor's byte of `ticket`. A caller near the front of the queue (at
// most kWatchedTurns turns to end before its predecessor's) sleeps on a watch of the side
// file between looks, woken at once by the wake-up that ends its predecessor's turn, else
// after kLongestWake; one farther back sleeps kSleepPerTurnAhead for each turn beyond
// those, so that every write wakes the few callers near the front, not the whole queue.
// Without a watch the looks come in the backoff's sleeps.
bool LockPredecessor(int fd, uint64_t ticket, int &watch, Backoff &backoff,
                     Clock::time_point deadline) {
  bool watchable = true;
  for (;;) {
    const Lock lock = TryLock(fd, F_WRLCK, TicketByte(ticket - 1), 1);
    if (lock == Lock::kGranted) return true;
    if (lock == Lock::kFailed) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    const microseconds longest =
        std::chrono::ceil<microseconds>(std::min<Clock::duration>(kLongestWake, deadline - now));
    const uint64_t ahead = TurnsAhead(fd, ticket);
    if (ahead > kWatchedTurns) {
      std::this_thread::sleep_for(
          std::min(longest, kSleepPerTurnAhead * static_cast<int64_t>(ahead - kWatchedTurns)));
    } else if (watch >= 0) {
      SleepOnWatch(watch, longest);
    } else if (watchable && (watch = StartWatch(fd)) >= 0) {
      continue;  // a new look before the first sleep: no wake-up after this one is missed
    } else {
      watchable = false;
      if (!backoff.Sleep()) return false;
    }
  }
}

}  // namespace

off_t turn_layout::TicketByte(uint64_t ticket) {
  constexpr uint64_t kTickets = uint64_t{1} << 40;
  return kFirstTicketByte + static_cast<off_t>(ticket % kTickets);
}

int OpenTurns(const std::string &database_file) {
  const std::string turns_name = database_file + "-turns";
  struct stat info;
  const int fd = own_file::Open(AT_FDCWD, turns_name.c_str(), O_RDWR | O_CREAT, kOwnerReadWrite,
                                geteuid(), &info);
  if (fd < 0) return -1;
  if ((info.st_mode & 07777 & ~kOwnerReadWrite) == 0 ||
      fchmod(fd, info.st_mode & kOwnerReadWrite) == 0) {
    return fd;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

bool TurnsFileRefused(int error) { return own_file::IsRefusal(error); }

bool Turn::Take(int turns, Clock::time_point deadline) {
  GiveBack();
  if (turns < 0) return false;
  // No one there: the gate and the waiters' mark in one lock, then the mark let go.
  switch (TryLock(turns, F_WRLCK, kGateByte, 2)) {
    case Lock::kGranted:
      TryLock(turns, F_UNLCK, kWaitersByte, 1);
      turns_ = turns;
      return true;
    case Lock::kFailed: return false;
    case Lock::kBusy: break;
  }
  // The queue: marks the caller waiting, draws a ticket, waits for its predecessor's byte
  // (free once that turn is over, or its caller gave up or died) and then for the gate.
  // The locks taken stay until the turn ends.
  turns_ = turns;
  Backoff backoff(deadline);
  for (int attempt = 0; attempt < kMarkAttempts; ++attempt) {
    const Lock mark = TryLock(turns, F_RDLCK, kWaitersByte, 1);
    if (mark == Lock::kGranted) break;
    if (mark == Lock::kFailed || !backoff.Sleep()) {
      GiveBack();
      return false;
    }
  }
  if (!LockBefore(turns, kCounterByte, backoff)) {
    GiveBack();
    return false;
  }
  // Draw the next ticket and lock its byte under the counter's lock, so that the holder of
  // every earlier ticket holds its byte by now.
  uint64_t last = 0;
  if (pread(turns, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
  const uint64_t ticket = last + 1;
  const bool drawn =
      pwrite(turns, &ticket, sizeof ticket, 0) == static_cast<ssize_t>(sizeof ticket) &&
      TryLock(turns, F_WRLCK, TicketByte(ticket), 1) == Lock::kGranted;
  TryLock(turns, F_UNLCK, kCounterByte, 1);
  if (!drawn) {
    GiveBack();
    return false;
  }
  ticket_ = ticket;
  queued_ = true;
  // The predecessor's byte is kept once had: no one else waits on it.
  const bool predecessor_done = LockPredecessor(turns, ticket, watch_, backoff, deadline);
  backoff.Restart();
  if (predecessor_done && LockBefore(turns, kGateByte, backoff)) return true;
  GiveBack();
  return false;
}

void Turn::Wake() {
  if (!queued_) return;
  queued_ = false;
  // A write that fails wakes no one: the successor looks again after kLongestWake.
  [[maybe_unused]] const ssize_t written = pwrite(turns_, &ticket_, sizeof ticket_, kWakeupOffset);
}

void Turn::GiveBack() {
  if (turns_ < 0) return;
  TryLock(turns_, F_UNLCK, 0, 0);  // length 0: every byte
  Wake();  // after the unlock, so that the woken successor finds its byte free
  turns_ = -1;
  if (watch_ >= 0) close(watch_);  // last: it waits for the kernel to let go of the watch
  watch_ = -1;
}

void Turn::GiveBackBeforeClose() {
  if (queued_) {
    GiveBack();
  } else {
    turns_ = -1;
  }
}

}  // namespace kepadb
