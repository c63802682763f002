// Load: threads of this process and forked processes call Analyze on one history file at
// once, after every user's first login is stored. Every call returns true, nothing is
// logged (no "database is locked" above all), every source is recorded, and the file
// passes its integrity check. The rate is printed as a figure, not tested against a bar.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kepacore.h"

#include "child_process.h"
#include "plugin_test.h"

namespace testing_ground {
namespace {

using LoadTest = PluginTest;

constexpr int kThreads = 8;
constexpr int kProcesses = 4;
constexpr int kUsers = 64;

int EventsPerWorker() {
  const char *text = std::getenv("RELIABILITY_LOAD_EVENTS");
  return text != nullptr ? std::atoi(text) : 400;
}

// Worker w's i-th event: one of the users, an address of its own, a token of its own, past
// the learning window, so the rules run their known-source query on every call.
Json::Value WorkerEvent(int worker, int i) {
  return MakeEvent({.user = "user" + std::to_string(i % kUsers),
                    .uid = std::to_string(2000 + (worker * 7 + i) % kUsers),
                    .unixtime = Time(kFirst + kWindow + i),
                    .ip = (worker % 2 == 0 ? "198.51.100." : "203.0.113.") + std::to_string(worker),
                    .token = "w" + std::to_string(worker) + "-" + std::to_string(i)});
}

// Runs one worker's events; gives the number of calls that returned false.
int RunWorker(int worker, int events) {
  int failures = 0;
  for (int i = 0; i < events; ++i) {
    Json::Value result;
    if (!LoadedAnalyze()(WorkerEvent(worker, i), result)) ++failures;
  }
  return failures;
}

TEST_F(LoadTest, ThreadsAndProcessesOnOneFile) {
  const int events = EventsPerWorker();
  for (int user = 0; user < kUsers; ++user) {
    ASSERT_TRUE(Analyze(MakeEvent({.uid = std::to_string(2000 + user), .ip = "8.8.8.8"})));
  }
  ClearLog();

  // The processes are forked first, while this process has no other thread; they wait
  // for the start signal on a pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<reliability::Child> children;
  for (int p = 0; p < kProcesses; ++p) {
    const int worker = kThreads + p;
    children.push_back(reliability::StartChild([&, worker](int report_fd) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 1) _exit(4);
      const int failures = RunWorker(worker, events);
      std::string report = std::to_string(failures) + "\n";
      for (const LogLine &line : CapturedLog()) report += line.text + "\n";
      reliability::WriteAll(report_fd, report);
    }));
  }
  close(start[0]);

  std::atomic<int> thread_failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      thread_failures += RunWorker(t, events);
    });
  }
  const auto begin = std::chrono::steady_clock::now();
  go = true;
  ASSERT_EQ(write(start[1], std::string(kProcesses, 'g').data(), kProcesses), kProcesses);
  close(start[1]);
  for (std::thread &thread : threads) thread.join();
  std::vector<std::string> child_reports;
  for (const reliability::Child &child : children) {
    child_reports.push_back(reliability::ReadToEnd(child.report));
    EXPECT_EQ(reliability::WaitFor(child.pid), 0);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  EXPECT_EQ(thread_failures.load(), 0);
  EXPECT_TRUE(CapturedLog().empty()) << ::testing::PrintToString(CapturedLog());
  for (const std::string &report : child_reports) {
    EXPECT_EQ(report, "0\n") << "a process had failures or log lines";
  }
  const int total = (kThreads + kProcesses) * events;
  EXPECT_EQ(Query("SELECT count(*), count(DISTINCT token) FROM login WHERE token != '';"),
            (Rows{{std::to_string(total), std::to_string(total)}}));
  for (int worker = 0; worker < kThreads + kProcesses; ++worker) {
    const std::string prefix = "w" + std::to_string(worker) + "-";
    EXPECT_EQ(Query("SELECT count(*) FROM login WHERE substr(token, 1, " +
                    std::to_string(prefix.size()) + ") = '" + prefix + "';"),
              (Rows{{std::to_string(events)}}))
        << "worker " << worker;
  }
  EXPECT_EQ(Query("SELECT count(*) FROM first_login;"), (Rows{{std::to_string(kUsers)}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
  std::printf("load: %d threads + %d processes, %d events in %.2f s: %.0f events/s\n", kThreads,
              kProcesses, total, seconds, total / seconds);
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
