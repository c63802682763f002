#include "hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
pid_t Spawn(const std::string &program, int input_fd, int &error) {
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
  char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
  pid_t pid = -1;
  std::vector<char *> environment = HookEnvironment();
  error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environment.data());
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

}  // namespace

HookOutcome RunHook(const std::string &program, const std::string &input,
                    std::chrono::milliseconds timeout, const std::atomic<bool> &cancel) {
  HookOutcome outcome;
  Pipe pipe;
  if (pipe2(pipe.ends, O_CLOEXEC) != 0) {
    outcome.failure = std::string("could not be given its input: ") + std::strerror(errno);
    return outcome;
  }
  int error = 0;
  const pid_t pid = Spawn(program, pipe.ends[0], error);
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
      return outcome;
    }
    // The program's end or room in its input pipe, whichever comes first, or 10 ms.
    pollfd wanted{feeding ? pipe.ends[1] : -1, POLLOUT, 0};
    poll(&wanted, 1, 10);
  }
  outcome.delivered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!outcome.delivered) outcome.failure = Describe(status);
  return outcome;
}

}  // namespace login_watch
