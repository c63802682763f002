// login-history on a history of a million sources of one user, made by SQL directly: the
// memory of show and export stays flat from 10^4 to 10^6 rows (peak RSS of the child,
// printed), and a forget of 10^6 rows beside threads that call the plugin loses no login
// and holds no call up for long (the longest call printed); a forget stopped by a signal
// leaves the file consistent at a batch boundary and says how far it went.
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "history_test.h"
#include "thread_waits.h"
#include "tmpfs_root.h"

namespace history_test {
namespace {

using testing_ground::kFirst;
using testing_ground::kWindow;

using Clock = std::chrono::steady_clock;

constexpr long kSmall = 10000;
constexpr long kLarge = 1000000;

// Adds sources of uid 1001 until it has `total`.
void GrowUser1001(long total) {
  QueryHistory(Paths().database,
               "WITH RECURSIVE n(i) AS (SELECT (SELECT count(*) FROM login WHERE uid = 1001) + 1 "
               "UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(total) +
                   ") INSERT INTO login (uid, ip, country, token, last_timestamp) "
                   "SELECT 1001, '192.0.2.' || (i % 250), 'DE', 'tk-' || i, " +
                   std::to_string(kFirst) + " + i % 100000 FROM n;");
}

long CountOf(const std::string &sql) {
  const Rows rows = QueryHistory(Paths().database, sql);
  return rows.empty() ? -1 : std::stol(rows[0][0]);
}

struct ChildRun {
  int status = -1;   // as waitpid gives it
  long peak_kb = 0;  // ru_maxrss
};

// Runs login-history with `arguments` on the plugin's file, its output thrown away: into
// /dev/null, or read from a pseudo-terminal (aligned columns) when `terminal`.
ChildRun RunMeasured(const std::vector<std::string> &arguments, bool terminal) {
  std::vector<std::string> words{kProgram, "--file", Paths().database};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int master = -1;
  std::fflush(nullptr);  // nothing buffered for the child to write again
  const pid_t child = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (child == 0) {
    if (!terminal && std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  if (child < 0) return run;
  if (terminal) {
    char buffer[65536];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    close(master);
  }
  struct rusage usage {};
  wait4(child, &run.status, 0, &usage);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// login-history's fixture with the plugin's root on tmpfs: the commands' batches are
// timed from the lock to the commit, syncs included, so that on a slow disk they shrink
// to their fewest rows and a million rows take many minutes; the test is of how long they
// hold the plugin's calls, not of the disk.
class ScaleTest : public HistoryTest {
 protected:
  void SetUp() override {
    tmpfs_ = std::make_unique<TmpfsRoot>();
    HistoryTest::SetUp();
  }
  void TearDown() override {
    HistoryTest::TearDown();
    tmpfs_.reset();
  }

 private:
  std::unique_ptr<TmpfsRoot> tmpfs_;
};

// AddressSanitizer keeps freed memory in quarantine and maps shadow memory for it, so that
// a sanitized build's peak RSS grows with what was ever allocated.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(ScaleTest, ShowAndExportKeepTheirMemoryFlatFromTenThousandToAMillionRows) {
  if (kSanitized) GTEST_SKIP() << "peak RSS under AddressSanitizer says nothing of the program's";
  Login("1001", "192.0.2.1", "tk-first", kFirst);
  struct Command {
    const char *name;
    std::vector<std::string> arguments;
    bool terminal;
  };
  const std::vector<Command> commands = {
      {"show (aligned, on a terminal)", {"show", "1001"}, true},
      {"show --json", {"show", "1001", "--json"}, false},
      {"export (JSON Lines)", {"export"}, false},
      {"export --format=csv", {"export", "--format=csv"}, false}};
  std::vector<long> small;
  GrowUser1001(kSmall);
  for (const Command &command : commands) {
    const ChildRun run = RunMeasured(command.arguments, command.terminal);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << command.name;
    small.push_back(run.peak_kb);
  }
  GrowUser1001(kLarge);
  ASSERT_EQ(CountOf("SELECT count(*) FROM login;"), kLarge);
  std::printf("peak RSS of login-history (KB)      %8ld rows  %8ld rows\n", kSmall, kLarge);
  for (size_t i = 0; i < commands.size(); ++i) {
    const auto start = Clock::now();
    const ChildRun run = RunMeasured(commands[i].arguments, commands[i].terminal);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << commands[i].name;
    std::printf("  %-32s  %8ld       %8ld       (%.1f s)\n", commands[i].name, small[i],
                run.peak_kb, seconds);
    // Loose: whole-result buffers took 76 MB (show) and 275 MB (show --json) here.
    EXPECT_LT(run.peak_kb, 2 * small[i] + 16 * 1024) << commands[i].name;
  }
}

// A child login-history on the plugin's file whose output goes to `output`.
pid_t StartCommand(const std::vector<std::string> &arguments, const std::string &output) {
  std::vector<std::string> words{kProgram, "--file", Paths().database};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

const std::vector<std::string> kForget = {"forget", "1001", "--all-sources"};

// The history file's change counter (its header's bytes 24 to 27), which each commit
// moves; read without a lock, for a change only. -1 when it cannot be read.
long ChangeCounter() {
  std::ifstream file(Paths().database, std::ios::binary);
  unsigned char bytes[4] = {};
  if (!file.seekg(24) || !file.read(reinterpret_cast<char *>(bytes), sizeof bytes)) return -1;
  return static_cast<long>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

std::string ReadAll(const std::string &path) {
  std::string text;
  if (std::FILE *file = std::fopen(path.c_str(), "r")) {
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// Runs login-history with `arguments` while threads call the plugin without pause, each
// with new sources of its own user (`first_uid` + thread), until the command ends; then
// checks that the command succeeded, deleted every row of uid 1001, and that every call
// returned true with its login recorded; prints the longest call.
void ExpectNoCallHeldUp(const std::vector<std::string> &arguments, int first_uid,
                        const std::string &what, const std::string &output_path) {
  constexpr int kThreads = 4;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::vector<int> calls(kThreads, 0);
  std::vector<double> longest_ms(kThreads, 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const pid_t command = StartCommand(arguments, output_path);
  ASSERT_GT(command, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, first_uid, &done, &failed, &calls, &longest_ms] {
      for (int i = 0; !done.load() || i == 0; ++i) {
        const Json::Value event = testing_ground::MakeEvent(
            {field::uid = std::to_string(first_uid + t),
             field::unixtime = std::to_string(kFirst + kWindow + i),
             field::ip = "198.51.100." + std::to_string(i % 250),
             field::token = "t" + std::to_string(t) + "-" + std::to_string(i)});
        Json::Value result;
        const auto call = Clock::now();
        if (!LoadedAnalyze()(event, result)) ++failed;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - call).count();
        longest_ms[t] = std::max(longest_ms[t], ms);
        ++calls[t];
      }
    });
  }
  int status = 0;
  const bool waited = waitpid(command, &status, 0) == command;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  for (std::thread &thread : threads) thread.join();
  ASSERT_TRUE(waited);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(output_path);
  EXPECT_EQ(CountOf("SELECT count(*) FROM login WHERE uid = 1001;"), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(testing_ground::CapturedLog().empty());
  int all_calls = 0;
  double longest = 0;
  for (int t = 0; t < kThreads; ++t) {
    all_calls += calls[t];
    longest = std::max(longest, longest_ms[t]);
    const std::string uid = std::to_string(first_uid + t);
    EXPECT_EQ(CountOf("SELECT count(*) FROM login WHERE uid = " + uid + ";"), calls[t])
        << "uid " << uid;  // every login is recorded
  }
  std::printf("%s: %.1f s beside %d threads; %d calls of Analyze, the longest %.0f ms\n",
              what.c_str(), seconds, kThreads, all_calls, longest);
  // Loose: in one transaction the calls waited out their 10 s busy timeout.
  EXPECT_LT(longest, 5000.0) << what;
}

TEST_F(ScaleTest, ForgetAndPruneOfAMillionRowsHoldNoCallOfThePluginUpAndStopAtABatch) {
  Login("1001", "192.0.2.1", "tk-first", kFirst);
  GrowUser1001(kLarge);
  ASSERT_EQ(CountOf("SELECT count(*) FROM login;"), kLarge);

  // Stopped by SIGINT once its first batch is committed: the batches before it are gone,
  // the rest is there, the file whole.
  const std::string stopped_output = scratch_.Path() + "/stopped.txt";
  const long grown = ChangeCounter();
  const pid_t stopped = StartCommand(kForget, stopped_output);
  ASSERT_GT(stopped, 0);
  EXPECT_TRUE(WaitUntil([grown] { return ChangeCounter() != grown; }, std::chrono::minutes(2)))
      << "the forget never committed a batch";
  kill(stopped, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
  const auto lines = Lines(ReadAll(stopped_output));
  ASSERT_GE(lines.size(), 3u);
  const long left = CountOf("SELECT count(*) FROM login WHERE uid = 1001;");
  const long forgotten = kLarge - left;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    EXPECT_TRUE(Contains(lines.back(), "Stopped by a signal after " + std::to_string(forgotten) +
                                           " of the " + std::to_string(kLarge) + " sources"))
        << lines.back();
    EXPECT_GT(forgotten, 0);
    EXPECT_EQ(lines.size(), static_cast<size_t>(forgotten) + 3);  // "forgot:", header, summary
  } else {  // a machine fast enough to be done before the signal came
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(left, 0);
  }
  EXPECT_EQ(QueryHistory(Paths().database, "PRAGMA integrity_check;"), (Rows{{"ok"}}));
  std::printf("stopped by SIGINT after its first batch: %ld of %ld sources forgotten, %ld left\n",
              forgotten, kLarge, left);

  // The rest, beside threads that call the plugin all along.
  ExpectNoCallHeldUp(kForget, 2000, "forget of the other " + std::to_string(left) + " sources",
                     scratch_.Path() + "/forget.txt");

  // A prune of as many, all older than every login of the threads.
  GrowUser1001(kLarge);
  ExpectNoCallHeldUp({"prune", "--before", "2023-11-28"}, 3000,
                     "prune of " + std::to_string(kLarge) + " sources",
                     scratch_.Path() + "/prune.txt");
}

}  // namespace
}  // namespace history_test
