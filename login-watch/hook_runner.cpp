#include "hook_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char **environ;

namespace login_watch {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe's two ends, closed when they go.
struct Pipe {
  int ends[2] = {-1, -1};
  ~Pipe() {
    CloseWrite();
    CloseRead();
  }
  void CloseRead() {
    if (ends[0] >= 0) close(ends[0]);
    ends[0] = -1;
  }
  void CloseWrite() {
    if (ends[1] >= 0) close(ends[1]);
    ends[1] = -1;
  }
};

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("was killed by ") + strsignal(WTERMSIG(status));
  return "ended oddly";
}

// This process's environment without what systemd gave the service itself (the notify
// socket, the watchdog's and socket activation's variables), so that a hook cannot speak
// for the watcher.
std::vector<char *> HookEnvironment() {
  std::vector<char *> variables;
  for (char **variable = environ; *variable != nullptr; ++variable) {
    const std::string text(*variable);
    if (text.rfind("NOTIFY_SOCKET=", 0) == 0 || text.rfind("WATCHDOG_", 0) == 0 ||
        text.rfind("LISTEN_", 0) == 0) {
      continue;
    }
    variables.push_back(*variable);
  }
  variables.push_back(nullptr);
  return variables;
}

// Starts the program with the pipe's read end as its standard input; gives its pid, or
// -1 with `error` set.
pid_t Spawn(const std::string &program, const std::vector<std::string> &arguments, int input_fd,
            int &error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char *> argv = {const_cast<char *>(program.c_str())};
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::vector<char *> environment = HookEnvironment();
  error =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// Writes what of `input` the pipe takes now (it is non-blocking); gives false once all
// is written or the reader is gone.
bool FeedInput(Pipe &pipe, const std::string &input, size_t &written) {
  while (written < input.size()) {
    const ssize_t put = write(pipe.ends[1], input.data() + written, input.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) return true;
    if (put < 0) break;  // EPIPE: the program does not read its input
    written += static_cast<size_t>(put);
  }
  pipe.CloseWrite();
  return false;
}

// The parent's pid in /proc/PID/stat, or -1 when the process is gone or its entry cannot
// be read. The command name, in parentheses, is at most 15 bytes and the fields after it
// are numbers, so the last ')' of the entry's first 256 bytes ends it.
pid_t ParentOf(const char *pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[257];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char *end = std::strrchr(text, ')');
  char state = 0;
  int parent = -1;
  if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

// This process's children, living or ended and not yet reaped, as /proc shows them.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  const std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
  if (!proc) return children;
  const pid_t self = getpid();
  while (const dirent *entry = readdir(proc.get())) {
    const char *name = entry->d_name;
    if (name[0] < '1' || name[0] > '9' || std::strspn(name, "0123456789") != std::strlen(name)) {
      continue;
    }
    if (ParentOf(name) == self) children.push_back(static_cast<pid_t>(std::atol(name)));
  }
  std::sort(children.begin(), children.end());
  return children;
}

// Reaps the children that have ended: what earlier runs left and has ended since.
void ReapEnded() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Kills and reaps, round after round, every child of this process that is not one of
// `earlier` (the children from before the run): a process killed gives its own children
// to this process, the subreaper, and the next round takes them. Ends when none is left
// or at `deadline`; gives those still there then.
std::vector<pid_t> EndWhatTheRunLeft(const std::vector<pid_t> &earlier,
                                     Clock::time_point deadline) {
  for (;;) {
    std::vector<pid_t> left;
    for (const pid_t child : Children()) {
      if (!std::binary_search(earlier.begin(), earlier.end(), child)) left.push_back(child);
    }
    if (left.empty() || Clock::now() >= deadline) return left;
    bool reaped = false;
    for (const pid_t child : left) kill(child, SIGKILL);
    for (const pid_t child : left) reaped |= waitpid(child, nullptr, WNOHANG) == child;
    // A killed process takes a moment to end: wait 1 ms before the next round.
    if (!reaped) poll(nullptr, 0, 1);
  }
}

std::string Named(const std::vector<pid_t> &processes) {
  std::string text;
  for (const pid_t process : processes) text += (text.empty() ? "" : " ") + std::to_string(process);
  return text;
}

}  // namespace

int AdoptOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

HookOutcome RunHook(const std::string &program, const std::string &input,
                    std::chrono::milliseconds timeout, const std::atomic<bool> &cancel,
                    const std::vector<std::string> &arguments) {
  HookOutcome outcome;
  Pipe pipe;
  if (pipe2(pipe.ends, O_CLOEXEC) != 0) {
    outcome.failure = std::string("could not be given its input: ") + std::strerror(errno);
    return outcome;
  }
  ReapEnded();
  const std::vector<pid_t> earlier = Children();
  int error = 0;
  const pid_t pid = Spawn(program, arguments, pipe.ends[0], error);
  pipe.CloseRead();
  if (pid < 0) {
    outcome.failure = std::string("could not be started: ") + std::strerror(error);
    return outcome;
  }
  fcntl(pipe.ends[1], F_SETFL, O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + timeout;
  size_t written = 0;
  bool feeding = true;
  int status = 0;
  for (;;) {
    if (feeding) feeding = FeedInput(pipe, input, written);
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (Clock::now() >= deadline || cancel.load()) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.failure = cancel.load()
                            ? "was stopped: login-watch is ending"
                            : "did not finish within " + std::to_string(timeout.count() / 1000) +
                                  " s and was killed";
      const std::vector<pid_t> left = EndWhatTheRunLeft(earlier, Clock::now() + kHookCleanupLimit);
      if (!left.empty()) {
        outcome.failure += "; processes it started are still there after SIGKILL: " + Named(left);
      }
      return outcome;
    }
    // The program's end or room in its input pipe, whichever comes first, or 10 ms.
    pollfd wanted{feeding ? pipe.ends[1] : -1, POLLOUT, 0};
    poll(&wanted, 1, 10);
  }
  ReapEnded();
  outcome.delivered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!outcome.delivered) outcome.failure = Describe(status);
  return outcome;
}

}  // namespace login_watch
