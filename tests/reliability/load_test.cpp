// Load: forked processes, each with several threads, call Analyze on one history file at
// once for a fixed time. Most events are known users' logins past the learning window (the
// rules run their known-source query on every call), one in eight a new user's first login.
// No call fails (above all none on a lock: the stand-in's callers wait their turn), every
// caller has its turns, every call that returned true has its login row, and the file
// passes its integrity check. The rates, of one caller alone and of all of them together,
// are printed as figures, not tested against a bar. The callers are a fixed number, not
// one per core, and the history is on tmpfs (tmpfs_root.h): the test is of the queue,
// which a slow disk's syncs or a machine of many cores would turn into a test of the disk.
//   RELIABILITY_LOAD_PROCESSES (8), RELIABILITY_LOAD_THREADS (4), RELIABILITY_LOAD_SECONDS (10)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "kepacore.h"
#include "plugin_test.h"
#include "tmpfs_root.h"

namespace testing_ground {
namespace {

using Clock = std::chrono::steady_clock;

// The plugin's fixture with the plugin's root on tmpfs.
class LoadTest : public PluginTest {
 protected:
  void SetUp() override {
    tmpfs_ = std::make_unique<TmpfsRoot>();
    PluginTest::SetUp();
  }
  void TearDown() override {
    PluginTest::TearDown();
    tmpfs_.reset();
  }

 private:
  std::unique_ptr<TmpfsRoot> tmpfs_;
};

constexpr int kKnownUsers = 64;

int Setting(const char *name, int fallback) {
  const char *text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// Worker w's i-th event, with a token of its own ("w<w>-<i>"): every eighth one the first
// login of a user of its own, the others a known user's login from an address of the
// worker's, past the learning window.
Json::Value WorkerEvent(int worker, int i) {
  const std::string token = "w" + std::to_string(worker) + "-" + std::to_string(i);
  if (i % 8 == 7) {
    return MakeEvent({field::uid = std::to_string(100000 + worker * 100000 + i),
                      field::unixtime = Time(kFirst), field::ip = "192.0.2.1",
                      field::token = token});
  }
  return MakeEvent(
      {field::user = "user" + std::to_string(i % kKnownUsers),
       field::uid = std::to_string(2000 + (worker * 7 + i) % kKnownUsers),
       field::unixtime = Time(kFirst + kWindow + i),
       field::ip = (worker < 250 ? "198.51.100." : "203.0.113.") + std::to_string(worker % 250),
       field::token = token});
}

// What one worker did: its calls, its longest call in milliseconds, and the indices of the
// calls that returned false.
struct WorkerReport {
  int calls = 0;
  long longest_ms = 0;
  std::vector<int> failed;
};

WorkerReport RunWorker(int worker, Clock::time_point deadline) {
  WorkerReport report;
  for (Clock::time_point now = Clock::now(); now < deadline;) {
    Json::Value result;
    if (!LoadedAnalyze()(WorkerEvent(worker, report.calls), result)) {
      report.failed.push_back(report.calls);
    }
    ++report.calls;
    const Clock::time_point before = now;
    now = Clock::now();
    report.longest_ms =
        std::max<long>(report.longest_ms,
                       std::chrono::duration_cast<std::chrono::milliseconds>(now - before).count());
  }
  return report;
}

// One line per worker, "<worker> <calls> <longest ms> <failed index>...", then the log
// lines, each after "log ".
std::string RunProcess(int first_worker, int threads, Clock::time_point deadline) {
  std::vector<WorkerReport> reports(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back(
        [&, t] { reports[static_cast<size_t>(t)] = RunWorker(first_worker + t, deadline); });
  }
  for (std::thread &thread : running) thread.join();
  std::string text;
  for (int t = 0; t < threads; ++t) {
    const WorkerReport &report = reports[static_cast<size_t>(t)];
    text += std::to_string(first_worker + t) + " " + std::to_string(report.calls) + " " +
            std::to_string(report.longest_ms);
    for (int i : report.failed) text += " " + std::to_string(i);
    text += "\n";
  }
  for (const LogLine &line : CapturedLog()) text += "log " + line.text + "\n";
  return text;
}

TEST_F(LoadTest, ProcessesAndThreadsOnOneFile) {
  const int processes = Setting("RELIABILITY_LOAD_PROCESSES", 8);
  const int threads = Setting("RELIABILITY_LOAD_THREADS", 4);
  const int seconds = Setting("RELIABILITY_LOAD_SECONDS", 10);
  for (int user = 0; user < kKnownUsers; ++user) {
    ASSERT_TRUE(
        Analyze(MakeEvent({field::uid = std::to_string(2000 + user), field::ip = "8.8.8.8"})));
  }
  ClearLog();

  // One caller alone first, for the figure to compare with. Its worker number is past the
  // others', so its rows count like theirs.
  const int solo_worker = processes * threads;
  const std::string solo = reliability::RunInChild([&](int report_fd) {
    reliability::WriteAll(report_fd,
                          RunProcess(solo_worker, 1, Clock::now() + std::chrono::seconds(2)));
  });

  // The processes are forked while this process has no other thread; they wait for the
  // start signal on a pipe and then run until the common deadline.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<reliability::Child> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(reliability::StartChild([&, p](int report_fd) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 1) _exit(4);
      reliability::WriteAll(report_fd, RunProcess(p * threads, threads,
                                                  Clock::now() + std::chrono::seconds(seconds)));
    }));
  }
  close(start[0]);
  const Clock::time_point begin = Clock::now();
  ASSERT_EQ(write(start[1], std::string(static_cast<size_t>(processes), 'g').data(),
                  static_cast<size_t>(processes)),
            processes);
  close(start[1]);
  std::string reports;
  for (const reliability::Child &child : children) {
    reports += reliability::ReadToEnd(child.report);
    EXPECT_EQ(reliability::WaitFor(child.pid), 0);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  reports += solo;

  int all_calls = 0, solo_calls = 0, failed = 0, lines = 0, missing = 0, first_logins = 0;
  std::vector<int> starved;  // workers that never had a call done: the queue was not fair
  long longest_ms = 0;
  std::vector<std::string> first_lines;
  std::istringstream in(reports);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("log ", 0) == 0) {
      if (++lines <= 5) first_lines.push_back(line);
      continue;
    }
    std::istringstream fields(line);
    int worker = 0, calls = 0;
    long worker_longest_ms = 0;
    fields >> worker >> calls >> worker_longest_ms;
    if (worker != solo_worker) longest_ms = std::max(longest_ms, worker_longest_ms);
    std::set<int> false_calls;
    for (int i; fields >> i;) false_calls.insert(i);
    failed += static_cast<int>(false_calls.size());
    (worker == solo_worker ? solo_calls : all_calls) += calls;
    if (calls == 0) starved.push_back(worker);
    first_logins += calls / 8;
    const std::string prefix = "w" + std::to_string(worker) + "-";
    std::set<int> stored;
    for (const std::vector<std::string> &row :
         Query("SELECT substr(token, " + std::to_string(prefix.size() + 1) +
               ") FROM login WHERE substr(token, 1, " + std::to_string(prefix.size()) + ") = '" +
               prefix + "';")) {
      stored.insert(std::atoi(row[0].c_str()));
    }
    for (int i = 0; i < calls; ++i) {
      if (false_calls.count(i) == 0 && stored.count(i) == 0) ++missing;
    }
  }
  std::printf(
      "load: %d processes x %d threads for %.1f s: %d calls, %.0f calls/s; one caller "
      "alone: %.0f calls/s (%.2f times); longest call %ld ms; %d calls false, %d log "
      "lines, %d returned calls without their login row\n",
      processes, threads, elapsed, all_calls, all_calls / elapsed, solo_calls / 2.0,
      solo_calls > 0 ? all_calls / elapsed / (solo_calls / 2.0) : 0.0, longest_ms, failed, lines,
      missing);
  EXPECT_GT(all_calls, 0);
  EXPECT_EQ(starved, std::vector<int>{}) << "workers without a call";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lines, 0) << ::testing::PrintToString(first_lines);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM first_login;"),
            (Rows{{std::to_string(kKnownUsers + first_logins)}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

}  // namespace
}  // namespace testing_ground

namespace testing_ground {
namespace {

// The fault the load test found: the touch of the database file opened and closed it,
// and closing any descriptor of a file drops every POSIX lock the process holds on it
// (SQLite's locks are such locks), so other processes could write the file under the
// feet of this process's connections. The touch must leave the locks in place.
TEST(TouchKeepsLocks, ATouchOfTheDatabaseFileKeepsTheProcessLocks) {
  ResetRoot();
  std::filesystem::create_directories(Paths().data_directory);
  const int fd = open(Paths().database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);

  ASSERT_EQ(TRUVCFileTouch(Paths().database.c_str()), 0);

  const std::string seen = reliability::RunInChild([](int report_fd) {
    const int child_fd = open(Paths().database.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool locked = fcntl(child_fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    reliability::WriteAll(report_fd, locked ? "locked" : "unlocked");
  });
  EXPECT_EQ(seen, "locked");
  close(fd);
}

}  // namespace
}  // namespace testing_ground
