// The turns of libkepadb's connections (standins/kepadb/turn_lock.h) against what can stop
// a queue: a holder that is stopped, a foreign process that holds a byte of the side file,
// another program that holds SQLite's write lock. Whatever holds it, no call waits past the
// connection's one deadline (10 s for the turn and SQLite's locks together); the longest
// waits are printed. And the side file is kept like the history: a widened one narrowed,
// one that is not the connection's own refused with its log line, the statements going on
// without turns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kepadb.h"
#include "syslog_capture.h"
#include "thread_waits.h"
#include "turn_lock.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{10000};  // libkepadb's deadline of one connection
constexpr int kCallers = 4;
// How long a test waits for callers to come to a state (queued, woken and asleep again):
// far above what that takes on a slow machine, so that only a fault reaches it.
constexpr milliseconds kQueueWithin{120000};

struct CloseConnection {
  void operator()(DBConnection_tag *connection) const { KEPADBClose(connection); }
};
using Connection = std::unique_ptr<DBConnection_tag, CloseConnection>;

// Runs one statement on `connection`; its status.
int Execute(DBConnection_tag *connection, const char *sql) {
  DBResult_tag *result = nullptr;
  const int status = KEPADBExecute(connection, sql, &result);
  KEPADBFreeResult(result);
  return status;
}

// A database holding table t at `path`.
void MakeDatabase(const std::string &path) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// A fresh directory under /tmp with a database holding table t.
class TurnsTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kepadb-turns-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = fs::canonical(pattern).string();
    database_ = dir_ + "/db.sqlite";
    MakeDatabase(database_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::string database_;
};

// ---- No call waits past the deadline ---------------------------------------------------

// A process that holds something of one database from outside, until it is killed.
struct Holder {
  pid_t pid = -1;
  int command = -1;  // write end: one byte says "the callers start now"
};

// What holds the queue or the file, laid in a forked child. `body` runs in the child with
// the database's path and the read end of the command pipe; it reports readiness by
// writing one byte to `report` and then never returns.
struct Blocker {
  const char *name;
  void (*body)(const std::string &database, int report, int command);
  bool calls_succeed;  // the statements of the callers succeed in the end
  bool queue_first;    // the holder lets go of the gate once the callers sleep in the queue
};

[[noreturn]] void WaitToBeKilled(int command) {
  char byte;
  while (read(command, &byte, 1) > 0) {
  }
  for (;;) pause();
}

void SayReady(int report) { reliability::WriteAll(report, "r"); }

// The child of a foreign lock: opens the side file as any process of the user may, locks
// `byte`, and holds the gate too until the command pipe says that the callers have queued,
// so that they meet `byte` in the queue.
[[noreturn]] void HoldByte(const std::string &database, int report, int command, bool ticket) {
  const int fd = open((database + "-turns").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  uint64_t counter = 0;
  if (pread(fd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) counter = 0;
  const off_t byte =
      ticket ? kepadb::turn_layout::TicketByte(counter) : kepadb::turn_layout::kCounterByte;
  for (const off_t locked : {byte, kepadb::turn_layout::kGateByte}) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = locked;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
  }
  SayReady(report);
  char go;
  if (read(command, &go, 1) != 1) _exit(1);
  struct flock gate {};
  gate.l_type = F_UNLCK;
  gate.l_whence = SEEK_SET;
  gate.l_start = kepadb::turn_layout::kGateByte;
  gate.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &gate);
  WaitToBeKilled(command);
}

// clang-format off
const Blocker kBlockers[] = {
    {"StoppedTurnHolder",
     [](const std::string &database, int report, int command) {
       // A connection that has its turn (its first statement ran), then stops.
       DBConnection_tag *connection = KEPADBConnect("", "", "", database.c_str());
       if (connection == nullptr || Execute(connection, "INSERT INTO t(name) VALUES ('held');") != 0) {
         _exit(1);
       }
       SayReady(report);
       raise(SIGSTOP);
       WaitToBeKilled(command);
     },
     true, false},
    {"ForeignLockOnATicketByte",
     [](const std::string &database, int report, int command) {
       HoldByte(database, report, command, true);
     },
     true, true},
    {"ForeignLockOnTheCounter",
     [](const std::string &database, int report, int command) {
       HoldByte(database, report, command, false);
     },
     true, true},
    {"ForeignWriteLock",
     [](const std::string &database, int report, int command) {
       // An administrator's shell in the middle of a write transaction.
       sqlite3 *db = nullptr;
       if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
           sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
         _exit(1);
       }
       SayReady(report);
       WaitToBeKilled(command);
     },
     false, false},
};
// clang-format on

// One caller: its own connection, one INSERT; its thread, how long it took and whether it
// succeeded.
struct CallResult {
  std::atomic<pid_t> thread{0};  // set when the caller starts
  milliseconds took{0};
  bool succeeded = false;
};

// Whether every caller of `calls` has started and sleeps in a wait (in the queue, since
// nothing before its turn sleeps).
bool AllSleep(const std::vector<CallResult> &calls) {
  for (const CallResult &call : calls) {
    const pid_t thread = call.thread.load();
    if (thread == 0 || !testing_ground::SleepsInAWait(getpid(), thread)) return false;
  }
  return true;
}

TEST(NoUnboundedWait, EveryCallEndsWithinTheDeadlineWhateverHoldsTheQueue) {
  // Each blocker on a database of its own; all at once, so the test takes one deadline.
  struct Case {
    const Blocker *blocker;
    std::string dir, database;
    Holder holder;
    std::vector<CallResult> calls = std::vector<CallResult>(kCallers);
  };
  std::vector<Case> cases;
  for (const Blocker &blocker : kBlockers) {
    char pattern[] = "/tmp/kepadb-turns-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    cases.push_back({&blocker, pattern, std::string(pattern) + "/db.sqlite", {}});
  }
  // The holders are forked before any thread starts.
  for (Case &c : cases) {
    MakeDatabase(c.database);
    int command[2];
    ASSERT_EQ(pipe2(command, O_CLOEXEC), 0);
    const reliability::Child child = reliability::StartChild([&](int report) {
      close(command[1]);
      c.blocker->body(c.database, report, command[0]);
    });
    close(command[0]);
    c.holder = {child.pid, command[1]};
    char ready = 0;
    ASSERT_EQ(read(child.report, &ready, 1), 1) << c.blocker->name << ": its holder failed";
    close(child.report);
  }
  for (Case &c : cases) {
    if (std::string(c.blocker->name) != "StoppedTurnHolder") continue;
    int status = 0;  // stopped for good before the callers come
    ASSERT_EQ(waitpid(c.holder.pid, &status, WUNTRACED), c.holder.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
  }

  std::vector<std::thread> callers;
  for (Case &c : cases) {
    for (CallResult &call : c.calls) {
      callers.emplace_back([&c, &call] {
        call.thread = static_cast<pid_t>(syscall(SYS_gettid));
        const Clock::time_point start = Clock::now();
        const Connection connection(KEPADBConnect("", "", "", c.database.c_str()));
        call.succeeded = connection != nullptr &&
                         Execute(connection.get(), "INSERT INTO t(name) VALUES ('c');") == 0;
        call.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      });
    }
  }
  for (Case &c : cases) {
    if (c.blocker->queue_first) {
      EXPECT_TRUE(testing_ground::WaitUntil([&c] { return AllSleep(c.calls); }, kQueueWithin))
          << c.blocker->name << ": the callers never all queued";
    }
    EXPECT_EQ(write(c.holder.command, "g", 1), 1);
  }
  for (std::thread &caller : callers) caller.join();

  for (Case &c : cases) {
    kill(c.holder.pid, SIGKILL);
    close(c.holder.command);
    reliability::WaitFor(c.holder.pid);
    milliseconds longest{0};
    std::string each;
    for (const CallResult &call : c.calls) {
      longest = std::max(longest, call.took);
      each += " " + std::to_string(call.took.count()) + (call.succeeded ? "" : "(failed)");
      // A bound, not a measurement: a call that waited out its turn and then SQLite's
      // locks each for a whole deadline would take twice it.
      EXPECT_LT(call.took, 2 * kDeadline) << c.blocker->name;
      EXPECT_EQ(call.succeeded, c.blocker->calls_succeed) << c.blocker->name;
    }
    std::printf("%s: %d callers, longest call %lld ms (each, ms:%s)\n", c.blocker->name, kCallers,
                static_cast<long long>(longest.count()), each.c_str());
    fs::remove_all(c.dir);
  }
}

// Whether every caller has ended, or has woken since `switches` were counted and sleeps
// again: it has looked at the queue since then (every wake-up is followed by a look).
bool AllLookedAgain(const std::vector<reliability::Child> &callers,
                    const std::vector<long> &switches) {
  for (size_t i = 0; i < callers.size(); ++i) {
    const pid_t pid = callers[i].pid;
    if (testing_ground::HasEnded(pid)) continue;
    if (testing_ground::SwitchesOf(pid, pid) <= switches[i] ||
        !testing_ground::SleepsInAWait(pid, pid)) {
      return false;
    }
  }
  return true;
}

// The side file truncated under a queue: any process of the user may cut it to nothing
// while callers wait for their turns behind a holder. Each caller runs in a child of its
// own, so that a caller killed by a signal (a fault) shows as a failed child; each still
// gets its turn once the holder gives it back. The callers' deadline is far above the
// time the queue takes, so that a turn missed is a fault, not a slow machine.
TEST_F(TurnsTestBase, TruncatingTheSideFileUnderAQueueFaultsNoCaller) {
  constexpr int kQueued = 4;
  constexpr milliseconds kTurnDeadline = kQueueWithin;
  const std::string turns_path = database_ + "-turns";
  const int turns = kepadb::OpenTurns(database_);
  ASSERT_GE(turns, 0);
  kepadb::Turn held(turns, Clock::now() + kTurnDeadline);
  ASSERT_TRUE(held.Held());

  std::vector<reliability::Child> callers;
  for (int i = 0; i < kQueued; ++i) {
    callers.push_back(reliability::StartChild([&](int report) {
      close(turns);  // the holder's, inherited: its locks go with the parent's close alone
      const int own = kepadb::OpenTurns(database_);
      const Clock::time_point start = Clock::now();
      kepadb::Turn turn;
      const bool taken = turn.Take(own, start + kTurnDeadline);
      turn.GiveBack();
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      reliability::WriteAll(report, std::to_string(took.count()) + (taken ? "" : "(no turn)"));
    }));
  }
  // Every caller has drawn its ticket: the counter says kQueued (the holder drew none).
  uint64_t counter = 0;
  testing_ground::WaitUntil(
      [&] {
        return pread(turns, &counter, sizeof counter, 0) == static_cast<ssize_t>(sizeof counter) &&
               counter >= kQueued;
      },
      kQueueWithin);
  EXPECT_EQ(counter, static_cast<uint64_t>(kQueued));
  // Cut to nothing, through a descriptor of its own as another program would, while the
  // callers wait: after each cut every caller wakes (the cut is a change of the watched
  // file, and no sleep is longer than 50 ms), looks at the queue and sleeps again. And
  // again after the turn is given back, while they pass it on.
  for (int cut = 0; cut < 3; ++cut) {
    std::vector<long> switches;
    for (const reliability::Child &caller : callers) {
      switches.push_back(testing_ground::SwitchesOf(caller.pid, caller.pid));
    }
    EXPECT_EQ(truncate(turns_path.c_str(), 0), 0);
    EXPECT_TRUE(
        testing_ground::WaitUntil([&] { return AllLookedAgain(callers, switches); }, kQueueWithin))
        << "cut " << cut << ": a caller never looked at the queue again";
  }
  held.GiveBack();
  close(turns);
  for (int cut = 0; cut < 20; ++cut) {
    EXPECT_EQ(truncate(turns_path.c_str(), 0), 0);
    std::this_thread::sleep_for(milliseconds(1));
  }

  std::string each;
  for (const reliability::Child &caller : callers) {
    const std::string report = reliability::ReadToEnd(caller.report);
    const int status = reliability::WaitFor(caller.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exited");
    EXPECT_FALSE(report.empty());
    EXPECT_EQ(report.find("(no turn)"), std::string::npos) << report;
    each += " " + (report.empty() ? std::string("(crashed)") : report);
  }
  std::printf("TruncatedSideFile: %d callers queued behind a held turn (each, ms:%s)\n", kQueued,
              each.c_str());
}

// ---- The side file is kept like the history --------------------------------------------

constexpr uid_t kOtherUser = 65534;  // "nobody"

struct SideFile {
  const char *name;
  bool needs_root;                                 // gives the file to another user
  void (*prepare)(const std::string &turns_path);  // lays what stands at its name
  const char *refused;                             // errno text of the line; null: used
};

void PrintTo(const SideFile &side_file, std::ostream *out) { *out << side_file.name; }

void WriteFile(const std::string &path, mode_t mode) {
  std::FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// clang-format off
const SideFile kSideFiles[] = {
    {"WidenedMode", false, [](const std::string &turns) { WriteFile(turns, 0666); }, nullptr},
    {"SymbolicLink", false,
     [](const std::string &turns) {
       WriteFile(turns + ".target", 0600);
       fs::create_symlink(turns + ".target", turns);
     },
     "Too many levels of symbolic links"},
    {"Fifo", false, [](const std::string &turns) { ASSERT_EQ(mkfifo(turns.c_str(), 0600), 0); },
     "Invalid argument"},
    {"Directory", false, [](const std::string &turns) { fs::create_directory(turns); },
     "Invalid argument"},
    {"SecondHardLink", false,
     [](const std::string &turns) {
       WriteFile(turns, 0600);
       fs::create_hard_link(turns, turns + ".copy");
     },
     "Too many links"},
    {"AnotherUsersFile", true,
     [](const std::string &turns) {
       WriteFile(turns, 0600);
       ASSERT_EQ(chown(turns.c_str(), kOtherUser, kOtherUser), 0);
     },
     "Operation not permitted"},
};
// clang-format on

std::mutex log_mutex;
std::vector<std::string> log_lines;

void Collect(void *, int, std::string_view text) {
  const std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.emplace_back(text);
}

class SideFileTest : public TurnsTestBase, public ::testing::WithParamInterface<SideFile> {
 protected:
  void SetUp() override {
    TurnsTestBase::SetUp();
    log_lines.clear();
    syslog_capture::Configure(Collect, nullptr, false);
  }
  void TearDown() override {
    syslog_capture::Configure(nullptr, nullptr, false);
    TurnsTestBase::TearDown();
  }
};

TEST_P(SideFileTest, IsNarrowedOrRefusedWithOneLinePerConnection) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const std::string turns = database_ + "-turns";
  GetParam().prepare(turns);
  {
    const Connection connection(KEPADBConnect("", "", "", database_.c_str()));
    ASSERT_NE(connection, nullptr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Execute(connection.get(), "INSERT INTO t(name) VALUES ('x');"), 0);
    }
  }
  struct stat info;
  if (GetParam().refused == nullptr) {
    EXPECT_TRUE(log_lines.empty());
    ASSERT_EQ(stat(turns.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  } else {
    EXPECT_EQ(log_lines, std::vector<std::string>{"kepadb:140 Fail to use turns file [" + turns +
                                                  "], errno=" + GetParam().refused});
  }
  if (fs::is_regular_file(turns + ".target")) {
    EXPECT_EQ(fs::file_size(turns + ".target"), 0u);  // never written through the link
  }
}

INSTANTIATE_TEST_SUITE_P(Turns, SideFileTest, ::testing::ValuesIn(kSideFiles),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// A side file that cannot be made (a directory the user may not write) is no refusal: the
// statements go on without turns and nothing is logged.
TEST_F(SideFileTest, ASideFileThatCannotBeMadeIsNoRefusal) {
  const std::string turns = database_ + "-turns";
  const int status = [&] {
    int wait_status = 0;
    reliability::RunInChild(
        [&](int report) {
          if (!reliability::DropFileCapabilities() || chmod(dir_.c_str(), 0500) != 0) _exit(1);
          const Connection connection(KEPADBConnect("", "", "", database_.c_str()));
          const bool read =
              connection != nullptr && Execute(connection.get(), "SELECT * FROM t;") == 0;
          reliability::WriteAll(report, read && log_lines.empty() ? "ok" : "failed");
          _exit(read && log_lines.empty() ? 0 : 2);
        },
        &wait_status);
    return wait_status;
  }();
  chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(turns));
}

}  // namespace
