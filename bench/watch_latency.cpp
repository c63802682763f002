// From a login's write into a live journal to its line on a follower's standard output:
// systemd-journal-remote writes the journal file of DIR from a pipe, into which this
// program writes RATE other entries a second (cron's lines, and one in ten sshd's lines
// that are no login) and, every 5 to 25 ms, sshd's line of an accepted login of USER from
// an address of its own. Each follower is a command that follows DIR and prints a line
// naming the login's address (login-watch --json, or watch_floor follow); the time from
// just before the login's write to the line's arrival is its latency. The followers run in
// turn, ROUNDS times each (the first to go alternating), each round started afresh, warmed
// by logins until one comes back, then LOGINS logins timed.
//
//   watch_latency REMOTE DIR USER LOGINS ROUNDS RATE NAME -- COMMAND... [-- NAME -- COMMAND...]
//
// Prints, for each follower, the logins timed, p50, p90, p99 and the longest (ms), and
// for each after the first the ratio of its p99 to the first's. Exits 1 when a login's
// line does not come within 2 s.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kLineDeadlineNs = 2000000000;
constexpr int64_t kWarmDeadlineNs = 60000000000;

int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t RealtimeUsec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::vector<pid_t> running;  // the children started and not yet stopped

// Says `what`, stops the children (a follower whose reader is gone would run on) and exits.
[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "watch_latency: %s\n", what.c_str());
  for (const pid_t pid : running) kill(pid, SIGKILL);
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // its standard output, or its standard input for the writer
};

// Starts `argv` with a pipe at its standard input (`to_child`) or output.
Child Start(const std::vector<std::string> &argv, bool to_child, const std::string &error_file) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
  const pid_t pid = fork();
  if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    dup2(to_child ? ends[0] : ends[1], to_child ? 0 : 1);
    const int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (error >= 0) dup2(error, 2);
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(to_child ? ends[0] : ends[1]);
  running.push_back(pid);
  return {pid, to_child ? ends[1] : ends[0]};
}

// Closes the pipe and asks the child to stop (SIGTERM), then kills it after 5 s.
void Stop(Child &child) {
  close(child.output);
  kill(child.pid, SIGTERM);
  const int64_t deadline = NowNs() + 5000000000;
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0) {
    if (NowNs() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      break;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  running.erase(std::remove(running.begin(), running.end(), child.pid), running.end());
  child = Child();
}

// The entries, in the journal's export format, one write each.
class Writer {
 public:
  Writer(int pipe, std::string user) : pipe_(pipe), user_(std::move(user)) {}

  void Other() {
    ++others_;
    if (others_ % 10 == 0) {
      Write("ssh.service", "sshd",
            "Received disconnect from 192.0.2." + std::to_string(others_ % 250 + 1) + " port " +
                std::to_string(40000 + others_ % 20000) + ":11: disconnected by user");
    } else {
      Write("cron.service", "CRON",
            "pam_unix(cron:session): session closed for user nobody " + std::to_string(others_));
    }
  }
  // The login's address, unique to it.
  std::string Login() {
    ++logins_;
    const std::string address = "10." + std::to_string(logins_ / 65536 % 256) + "." +
                                std::to_string(logins_ / 256 % 256) + "." +
                                std::to_string(logins_ % 256);
    Write("ssh.service", "sshd",
          "Accepted publickey for " + user_ + " from " + address + " port " +
              std::to_string(20000 + logins_ % 40000) +
              " ssh2: ED25519 SHA256:" + std::string(43, static_cast<char>('A' + logins_ % 26)));
    return address;
  }

 private:
  void Write(const char *unit, const char *identifier, const std::string &message) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "__REALTIME_TIMESTAMP=%" PRId64 "\n__MONOTONIC_TIMESTAMP=%" PRId64
                  "\n_BOOT_ID=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80\n_UID=0\n_SYSTEMD_UNIT=%s\n"
                  "SYSLOG_IDENTIFIER=%s\nMESSAGE=",
                  RealtimeUsec(), NowNs() / 1000, unit, identifier);
    const std::string entry = head + message + "\n\n";
    if (write(pipe_, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) {
      Fail("cannot write to systemd-journal-remote");
    }
  }

  int pipe_;
  std::string user_;
  unsigned long long others_ = 0, logins_ = 0;
};

// The other entries at their rate while it waits for a line that names `address`, until
// `deadline_ns`; the line's arrival time, or 0 at the deadline.
class Timeline {
 public:
  Timeline(Writer &writer, int rate) : writer_(writer), period_ns_(1000000000 / rate) {
    next_other_ns_ = NowNs();
  }

  // Writes the other entries due until `until_ns`, reading `output` meanwhile; gives the
  // arrival of a line with `address` (0: none before `until_ns`), "" for none awaited.
  int64_t Run(int64_t until_ns, int output, const std::string &address) {
    for (;;) {
      int64_t now = NowNs();
      while (next_other_ns_ <= now) {
        writer_.Other();
        next_other_ns_ += period_ns_;
      }
      if (!address.empty() && LineArrived(address)) return arrived_ns_;
      if (now >= until_ns) return 0;
      const int64_t wait_ns = std::min(next_other_ns_, until_ns) - now;
      pollfd ready{output, POLLIN, 0};
      timespec span{static_cast<time_t>(wait_ns / 1000000000),
                    static_cast<long>(wait_ns % 1000000000)};
      if (ppoll(&ready, 1, &span, nullptr) > 0) {
        char block[4096];
        const ssize_t got = read(output, block, sizeof block);
        arrived_ns_ = NowNs();
        if (got <= 0) Fail("a follower ended");
        buffer_.append(block, static_cast<size_t>(got));
      }
    }
  }
  void Drop() { buffer_.clear(); }

 private:
  bool LineArrived(const std::string &address) {
    for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (line.find(address + " ") != std::string::npos ||
          line.find(address + "\"") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  Writer &writer_;
  int64_t period_ns_;
  int64_t next_other_ns_;
  int64_t arrived_ns_ = 0;
  std::string buffer_;
};

struct Follower {
  std::string name;
  std::vector<std::string> command;
  std::vector<double> latencies_ms;
};

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 11) {
    std::fprintf(stderr,
                 "usage: watch_latency REMOTE DIR USER LOGINS ROUNDS RATE NAME -- COMMAND... "
                 "[-- NAME -- COMMAND...]\n");
    return 2;
  }
  const std::string remote = argv[1], directory = argv[2], user = argv[3];
  const int logins = std::atoi(argv[4]), rounds = std::atoi(argv[5]), rate = std::atoi(argv[6]);
  if (logins <= 0 || rounds <= 0 || rate <= 0) Fail("LOGINS, ROUNDS and RATE are counts");
  std::vector<Follower> followers;
  for (int at = 7; at < argc;) {
    Follower follower{argv[at], {}, {}};
    if (at + 1 >= argc || std::string(argv[at + 1]) != "--") Fail("NAME -- COMMAND expected");
    for (at += 2; at < argc && std::string(argv[at]) != "--"; ++at)
      follower.command.push_back(argv[at]);
    if (at < argc) ++at;
    if (follower.command.empty()) Fail("a follower without a command");
    followers.push_back(follower);
  }
  std::signal(SIGPIPE, SIG_IGN);

  Child journal = Start({remote, "--output=" + directory + "/live.journal", "-"}, true,
                        directory + "/../remote.err");
  Writer writer(journal.output, user);
  Timeline timeline(writer, rate);
  timeline.Run(NowNs() + 200000000, -1, "");  // the file exists before a follower starts

  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap_ms(5, 25);
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < followers.size(); ++turn) {
      Follower &follower = followers[(turn + round) % followers.size()];
      Child child = Start(follower.command, false, directory + "/../" + follower.name + ".err");
      // Warmed: logins until one comes back (the follower has opened the journal).
      const int64_t warm_deadline = NowNs() + kWarmDeadlineNs;
      for (;;) {
        const std::string address = writer.Login();
        if (timeline.Run(NowNs() + 100000000, child.output, address) != 0) break;
        if (NowNs() > warm_deadline) Fail(follower.name + " printed no login within 60 s");
      }
      timeline.Run(NowNs() + 50000000, child.output, "");
      timeline.Drop();
      for (int login = 0; login < logins; ++login) {
        timeline.Run(NowNs() + int64_t{gap_ms(random)} * 1000000, child.output, "");
        const int64_t written_ns = NowNs();
        const std::string address = writer.Login();
        const int64_t arrived_ns =
            timeline.Run(written_ns + kLineDeadlineNs, child.output, address);
        if (arrived_ns == 0) Fail(follower.name + ": no line for the login from " + address);
        follower.latencies_ms.push_back(static_cast<double>(arrived_ns - written_ns) / 1e6);
      }
      Stop(child);
    }
  }
  Stop(journal);

  std::printf("%-12s %7s %8s %8s %8s %8s %12s\n", "follower", "logins", "p50 ms", "p90 ms",
              "p99 ms", "max ms", "p99 / first");
  const double first_p99 = Quantile(followers[0].latencies_ms, 0.99);
  for (const Follower &follower : followers) {
    const double p99 = Quantile(follower.latencies_ms, 0.99);
    std::printf("%-12s %7zu %8.3f %8.3f %8.3f %8.3f %12.2f\n", follower.name.c_str(),
                follower.latencies_ms.size(), Quantile(follower.latencies_ms, 0.5),
                Quantile(follower.latencies_ms, 0.9), p99,
                *std::max_element(follower.latencies_ms.begin(), follower.latencies_ms.end()),
                p99 / first_p99);
  }
  return 0;
}
