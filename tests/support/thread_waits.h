// What another thread or process is doing, as /proc shows it, for tests that wait until it
// has come to a wait of its own (a read of an empty pipe, a write to a full one, the sleep
// of a queued caller) instead of sleeping for a time that assumes the machine's speed.
// Reading another process's /proc/<pid>/task/<tid>/syscall takes the rights of a tracer:
// a child of the test, or a thread of the test's own process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace testing_ground {

// A system call that a thread sleeps in, with its first argument (a descriptor for read,
// write and poll).
struct BlockedCall {
  long number = -1;  // as SYS_read, SYS_write
  unsigned long first_argument = 0;
};

// The system call that thread `tid` of process `pid` is blocked in (for a process's main
// thread `tid` is `pid`). Nothing while it runs, once it is gone (a zombie included), or
// when its /proc file cannot be read.
std::optional<BlockedCall> BlockedIn(pid_t pid, pid_t tid);

// Whether thread `tid` of `pid` sleeps in a wait for time or for a descriptor (nanosleep,
// clock_nanosleep, poll, ppoll, select, pselect6, epoll_wait, epoll_pwait): how the callers
// of the turns and SQLite's busy handler wait.
bool SleepsInAWait(pid_t pid, pid_t tid);

// How often thread `tid` of `pid` has left the processor, voluntarily or not (from its
// /proc status): it grows with every wake-up and sleep. -1 once the thread is gone.
long SwitchesOf(pid_t pid, pid_t tid);

// Whether process `pid` has ended (a zombie not yet waited for counts as ended).
bool HasEnded(pid_t pid);

// Tries `condition` every millisecond until it holds or `within` has passed; gives its last
// value. `within` is a deadline far above the time the state takes to come, so that a slow
// machine waits longer and a fault still ends the wait.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds within);

}  // namespace testing_ground
