// login-replay --backtest --jobs beside names that someone else plays with: the part
// files beside HISTORY ("HISTORY.part-K" and the names SQLite looks for beside them) in a
// shared directory (mode 1777), where another user can put anything at a name that is
// free. A FIFO or a link put there in advance is refused with a message that names what
// was found and is left as it is; one flipped in and out while runs go on never hangs a
// run nor has it write through a link; and a raise in a part's thread ends the run with
// its message instead of aborting it. Every run has a deadline far above its time.
//
// As root the other user is "nobody" (a forked child that drops its privileges); as any
// other user the same user plays the other one, and removes only what it put there.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"

namespace replay_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kProgram = LOGIN_REPLAY_PROGRAM;
const std::string kGeoIpV4 = "--geoip-v4=" BACKTEST_TEST_ROOT "/usr/share/geoip/GeoLiteCity.dat";
const std::string kGeoIpV6 = "--geoip-v6=" BACKTEST_TEST_ROOT "/usr/share/geoip/GeoLiteCityv6.dat";
// Far above a run's time here (tens of milliseconds): a run still going then is hung.
constexpr auto kRunDeadline = std::chrono::seconds(20);

// A directory shared as /tmp is (mode 1777), made in the temporary directory so that
// another user can reach it; removed with everything in it.
class SharedDirectory {
 public:
  SharedDirectory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/part-files-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    chmod(path_.c_str(), 01777);
  }
  ~SharedDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// The user that plays the other one: nobody when this runs as root, else none (this
// user itself).
std::optional<uid_t> OtherUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return nobody->pw_uid;
}

void BecomeOtherUser() {
  if (const std::optional<uid_t> other = OtherUser()) {
    const passwd *nobody = getpwnam("nobody");
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(*other) != 0) {
      _exit(125);
    }
  }
}

// What a run under the deadline gave.
struct TimedRun {
  bool hung = false;     // still running at the deadline, then killed
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string err;
};

// Runs `argv` with standard output to /dev/null and standard error kept, killing it when
// it runs past kRunDeadline.
TimedRun RunWithDeadline(std::vector<std::string> argv, const std::string &err_path) {
  std::vector<char *> args;
  for (std::string &text : argv) args.push_back(text.data());
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  TimedRun run;
  const Clock::time_point deadline = Clock::now() + kRunDeadline;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid");
    if (Clock::now() > deadline) {
      run.hung = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.err = ReadWhole(err_path);
  return run;
}

std::vector<std::string> BacktestArguments(const std::string &history, unsigned jobs,
                                           const std::string &events) {
  return {kProgram, "--no-syslog", "--backtest=" + history,
          kGeoIpV4, kGeoIpV6,      "--jobs=" + std::to_string(jobs),
          events};
}

// Twelve logins of three users, every line valid: a run that goes through exits 0.
std::string Events() {
  std::string lines;
  for (int i = 0; i < 12; ++i) {
    lines += R"({"TYPE":"login","HOST":"nas01","UNIXTIME":")" +
             std::to_string(1700000000 + i * 600) + R"(","ARGS":{"USER":"u)" +
             std::to_string(i % 3) + R"(","UID":")" + std::to_string(1000 + i % 3) +
             R"(","IP":"192.0.2.)" + std::to_string(i % 5 + 1) + R"(","TOKEN":"t)" +
             std::to_string(i % 2) + R"(","PROTOCOL":"HTTPS"}})" + "\n";
  }
  return lines;
}

// What can be put at a name, and how the run's message names it.
enum class Planted { kFifo, kSymlink, kHardLink, kOtherUsersFile };

struct PlantedCase {
  const char *name;
  Planted kind;
  const char *suffix;  // after the history's name
  const char *found;   // as the message names it
};

// clang-format off
const PlantedCase kPlantedCases[] = {
    {"FifoAtAPart",           Planted::kFifo,           ".part-1",         "a FIFO"},
    {"FifoAtAJournal",        Planted::kFifo,           ".part-0-journal", "a FIFO"},
    {"SymlinkAtAPart",        Planted::kSymlink,        ".part-1",         "a symbolic link"},
    {"SymlinkAtAWal",         Planted::kSymlink,        ".part-2-wal",     "a symbolic link"},
    {"HardLinkAtAPart",       Planted::kHardLink,       ".part-1",         "a file with 2 hard links"},
    {"OtherUsersFileAtAPart", Planted::kOtherUsersFile, ".part-1",         "a file of another user"},
};
// clang-format on

class PlantedTest : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedTest, IsRefusedByWhatItIsAndLeftAlone) {
  const PlantedCase &planted = GetParam();
  if (planted.kind == Planted::kOtherUsersFile && !OtherUser()) {
    GTEST_SKIP() << "needs root and the user nobody";
  }
  SharedDirectory shared;
  const std::string history = shared.Path() + "/trial.sqlite";
  const std::string events = shared.Path() + "/events.jsonl";
  WriteWhole(events, Events());
  const std::string victim = shared.Path() + "/victim";
  WriteWhole(victim, "someone's");
  const std::string at = history + planted.suffix;
  switch (planted.kind) {
    case Planted::kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); break;
    case Planted::kSymlink: ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); break;
    case Planted::kHardLink: ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); break;
    case Planted::kOtherUsersFile:
      WriteWhole(at, "someone's");
      ASSERT_EQ(chown(at.c_str(), *OtherUser(), static_cast<gid_t>(-1)), 0);
      break;
  }
  struct stat before {};
  ASSERT_EQ(lstat(at.c_str(), &before), 0);

  const TimedRun run =
      RunWithDeadline(BacktestArguments(history, 4, events), shared.Path() + "/run.err");
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.exit_status, 5) << run.err;
  EXPECT_NE(run.err.find(at + " holds " + planted.found), std::string::npos) << run.err;
  struct stat after {};
  ASSERT_EQ(lstat(at.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(ReadWhole(victim), "someone's");
  EXPECT_FALSE(std::filesystem::exists(history + ".part-3")) << "a part file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedTest, ::testing::ValuesIn(kPlantedCases),
                         [](const auto &param) { return std::string(param.param.name); });

// Another user's process that puts FIFOs and symbolic links (to `victim`) at `names` and
// takes them away again, over and over, removing only what it put there; ends when
// killed, when its parent ends, or after a minute.
pid_t StartFlipper(const std::vector<std::string> &names, const std::string &victim) {
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  BecomeOtherUser();
  const Clock::time_point end = Clock::now() + std::chrono::minutes(1);
  for (unsigned round = 0; Clock::now() < end; ++round) {
    for (size_t i = 0; i < names.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      const char *name = names[i].c_str();
      const bool fifo = (round + i) % 2 == 0;
      if ((fifo ? mkfifo(name, 0666) : symlink(victim.c_str(), name)) != 0) continue;
      struct stat put {};
      if (lstat(name, &put) != 0) continue;
      for (int spin = 0; spin < 200; ++spin) sched_yield();
      struct stat now {};
      if (lstat(name, &now) == 0 && now.st_ino == put.st_ino && now.st_dev == put.st_dev &&
          (S_ISFIFO(now.st_mode) || S_ISLNK(now.st_mode))) {
        unlink(name);
      }
    }
  }
  _exit(0);
}

TEST(FlippedPartNamesTest, NeverHangOrEscapeARun) {
  SharedDirectory shared;
  const std::string history = shared.Path() + "/trial.sqlite";
  const std::string events = shared.Path() + "/events.jsonl";
  WriteWhole(events, Events());
  const std::string victim = shared.Path() + "/victim";
  WriteWhole(victim, "someone's");
  chmod(victim.c_str(), 0644);
  const pid_t flipper =
      StartFlipper({history + ".part-1", history + ".part-2-journal", history + ".part-3"}, victim);
  ASSERT_GT(flipper, 0);

  constexpr int kRuns = 40;
  int hung = 0;
  int escaped = 0;  // ended otherwise than done or refused with what it found
  int done = 0;
  for (int i = 0; i < kRuns && hung < 3; ++i) {
    const TimedRun run =
        RunWithDeadline(BacktestArguments(history, 4, events), shared.Path() + "/run.err");
    if (run.hung) {
      ++hung;
      continue;
    }
    const bool refused =
        run.exit_status == 5 && (run.err.find(" holds a FIFO") != std::string::npos ||
                                 run.err.find(" holds a symbolic link") != std::string::npos);
    if (run.exit_status == 0) {
      ++done;
    } else if (!refused) {
      ++escaped;
      ADD_FAILURE() << "run " << i << ": exit " << run.exit_status << ", signal " << run.signal
                    << "\n"
                    << run.err;
    }
  }
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(escaped, 0);
  EXPECT_EQ(ReadWhole(victim), "someone's");
  std::cout << done << " of " << kRuns
            << " runs went through, the others refused what they found\n";
}

// A part's thread that runs out of memory (a line of four million members, under a limit
// of the process's address space) ends the run with the message of what it raised.
TEST(PartThreadFailureTest, EndsTheRunWithItsMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime does not run under an address space limit";
#else
  SharedDirectory shared;
  const std::string events = shared.Path() + "/events.jsonl";
  {
    std::ofstream out(events, std::ios::binary);
    out << Events() << R"({"ARGS":{"UID":"1000"})";
    for (int i = 0; i < 4000000; ++i) out << ",\"a" << i << "\":\"\"";
    out << "}\n";
  }
  std::vector<std::string> argv = BacktestArguments(shared.Path() + "/trial.sqlite", 2, events);
  argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\""});
  const TimedRun run = RunWithDeadline(argv, shared.Path() + "/run.err");
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("stopped: std::bad_alloc"), std::string::npos) << run.err;
#endif
}

}  // namespace
}  // namespace replay_test
