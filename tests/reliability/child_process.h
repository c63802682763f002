// Forks of the test executable that call the already-loaded plugin, for the tests that
// need a second process (crash consistency, load from several processes, a process that
// lacks the rights to write the data directory). The child inherits the loaded plugin,
// the fault plans and the log capture as they stand at the fork.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace reliability {

// A running child and the read end of its report pipe.
struct Child {
  pid_t pid = -1;
  int report = -1;  // read end; the child writes its reports here
};

// Forks; the child runs `body` with the write end of the report pipe and then leaves with
// _exit(0) (no atexit handlers, no gtest teardown). Aborts the test run if fork fails.
Child StartChild(const std::function<void(int report_fd)> &body);

// Writes all of `text` to `fd`, retrying short writes; false on error.
bool WriteAll(int fd, const std::string &text);

// Reads `fd` until end of file and closes it.
std::string ReadToEnd(int fd);

// Waits for the child; gives its wait status.
int WaitFor(pid_t pid);

// Runs `body` in a child and gives what it wrote to the pipe. `status` gets the wait
// status when not null.
std::string RunInChild(const std::function<void(int report_fd)> &body, int *status = nullptr);

// Runs `body` in a child as RunInChild does, waiting at most `bound_ms` milliseconds for
// it to end its report: a child that has not by then (one blocked in a call) is killed
// with SIGKILL and reaped. Gives the report, or nothing when the child was killed, so that
// a call that blocks fails its test instead of hanging it.
std::optional<std::string> RunInChildWithin(const std::function<void(int report_fd)> &body,
                                            int bound_ms);

// Drops, in the calling process, the capabilities that let root write where the file
// modes forbid it (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), so that a child
// running as root meets a read-only directory as an ordinary user would. False on error.
bool DropFileCapabilities();

}  // namespace reliability
