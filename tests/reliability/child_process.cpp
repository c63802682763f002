/*
 * Forks children that send a report back over a pipe, and collects that report and the wait status
 * in the parent. StartChild makes the pair of process and pipe; a caller then reads the report to
 * its end and reaps the child, in that order, as RunInChild does. RunInChildWithin does the same
 * against a deadline. End of file on the pipe marks the end of a report, so it depends on the
 * write ends being closed.
 */
#include "child_process.h"

#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace reliability {

Child StartChild(const std::function<void(int report_fd)> &body) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::abort();
  }
  // Empties the stdio buffers first; text still in them would be copied into the child and could
  // be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    close(fds[1]);
    _exit(0);
  }
  // While the parent held this write end open, its reads would never meet end of file.
  close(fds[1]);
  return Child{pid, fds[0]};
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string RunInChild(const std::function<void(int report_fd)> &body, int *status) {
  const Child child = StartChild(body);
  // Read before waiting: a child whose report overfills the pipe blocks in write until someone
  // reads, and would never exit.
  std::string text = ReadToEnd(child.report);
  const int wait_status = WaitFor(child.pid);
  if (status != nullptr) *status = wait_status;
  return text;
}

std::optional<std::string> RunInChildWithin(const std::function<void(int report_fd)> &body,
                                            int bound_ms) {
  const Child child = StartChild(body);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  std::string text;
  char buffer[65536];
  for (;;) {
    // Worked out anew each pass, so partial reports and interrupted polls do not extend the bound:
    // with 1000 ms and 300 gone, poll gets 700.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{child.report, POLLIN, 0};
    // With no time left poll is skipped and 0 stands for a timeout, since a negative timeout would
    // make poll wait forever.
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      kill(child.pid, SIGKILL);
      close(child.report);
      WaitFor(child.pid);
      return std::nullopt;
    }
    const ssize_t n = read(child.report, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(child.report);
  WaitFor(child.pid);
  return text;
}

bool DropFileCapabilities() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Reads the current sets first, so that capset changes just the three capabilities cleared
  // below.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    // Cleared from the permitted set too, or the process could raise the capability again.
    data[CAP_TO_INDEX(cap)].permitted &= ~CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].inheritable &= ~CAP_TO_MASK(cap);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace reliability
