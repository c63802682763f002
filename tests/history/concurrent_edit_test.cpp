// login-history beside the plugin on the same file: write commands while threads of this
// process call Analyze (no call fails, every row that should stay is there at the end,
// the rows the commands named are gone, the file passes check); and read commands whose
// output nobody reads, which must not hold the plugin up.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "history_test.h"
#include "thread_waits.h"
#include "turn_lock.h"

namespace history_test {
namespace {

using testing_ground::kFirst;
using testing_ground::kWindow;

using ConcurrentEditTest = HistoryTest;

constexpr int kThreads = 4;
constexpr int kEventsPerThread = 60;
constexpr int kForgotten = 12;  // sources of uid 1000 forgotten one by one
constexpr int kPrunedRounds = 4;

TEST_F(ConcurrentEditTest, WriteCommandsBesideAnalyzeLoseNothingThatShouldStay) {
  // uid 1000: sources to forget (id 1..kForgotten) and one to keep; uid 1001: sources
  // last seen long ago, pruned in rounds. Everything the threads write is newer.
  for (int i = 0; i < kForgotten; ++i)
    Login("1000", "198.51.100." + std::to_string(i + 1), "gone-" + std::to_string(i), kFirst + i);
  Login("1000", "192.0.2.200", "kept", kFirst + 100);
  for (int i = 0; i < kPrunedRounds; ++i) {
    Login("1001", "203.0.113." + std::to_string(i + 1), "old-" + std::to_string(i),
          1600000000 + i * 365 * 86400);
  }
  ClearLog();

  std::atomic<int> failed_calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failed_calls] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        Json::Value result;
        const Json::Value event = testing_ground::MakeEvent(
            {field::uid = std::to_string(2000 + t),
             field::unixtime = std::to_string(kFirst + kWindow + i),
             field::ip = "192.0.2." + std::to_string(i % 50),
             field::token = "t" + std::to_string(t) + "-" + std::to_string(i)});
        if (!LoadedAnalyze()(event, result)) ++failed_calls;
      }
    });
  }
  std::vector<ProgramRun> runs;
  for (int i = 0; i < kForgotten; ++i) {
    runs.push_back(History({"forget", "1000", "--source", std::to_string(i + 1)}));
    if (i % (kForgotten / kPrunedRounds) == 0) {
      runs.push_back(History({"prune", "--before", "1970-01-01T00:00:00Z"}));  // deletes nothing
      runs.push_back(History({"prune", "--before", "20" + std::to_string(20 + i / 3) + "-11-01"}));
    }
  }
  for (std::thread &thread : threads) thread.join();

  for (const ProgramRun &run : runs) EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(failed_calls.load(), 0);
  EXPECT_TRUE(testing_ground::CapturedLog().empty());

  std::set<std::tuple<std::string, std::string, std::string>> present;
  for (const auto &row : LoginRows()) present.insert({row[0], row[1], row[3]});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEventsPerThread; ++i) {
      EXPECT_TRUE(present.count({std::to_string(2000 + t), "192.0.2." + std::to_string(i % 50),
                                 "t" + std::to_string(t) + "-" + std::to_string(i)}))
          << "thread " << t << " event " << i;
    }
  }
  EXPECT_TRUE(present.count({"1000", "192.0.2.200", "kept"}));
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE uid = 1000;"), (Rows{{"1"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE uid = 1001;"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM first_login;"), (Rows{{std::to_string(2 + kThreads)}}));

  const ProgramRun check = History({"check"});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

// A prune whose count and deletes run in many pieces, each ending inside a user's rows,
// beside threads that add rows all along: every row it counted old is gone, every other
// row is there (the threads' ones included), and its line counts the sources, their users
// and the users left without one as they were. The users' rows lie spread over the file,
// and some uids are stored as texts and real numbers, which the walk in uid order passes
// like the others.
TEST_F(ConcurrentEditTest, APruneInManyPiecesDeletesExactlyTheOldRows) {
  Login("1000", "192.0.2.1", "first", kFirst);
  // Row i belongs to user i % 301 (200 or 201 rows each, so that no piece of a round
  // number of rows ends with a user): a third of the users old only, a third with old and
  // recent rows, a third recent only; uid 3000 + 300 is stored as the text 'u300' and
  // 3000 + 299 as the real 3299.5.
  QueryHistory(
      Paths().database,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60250) "
      "INSERT INTO login (uid, ip, country, token, last_timestamp) "
      "SELECT CASE i % 301 WHEN 300 THEN 'u300' WHEN 299 THEN 3299.5 ELSE 3000 + i % 301 END, "
      "'192.0.2.' || (i % 200), 'DE', 'tk-' || i, "
      "CASE WHEN i % 301 % 3 = 0 OR (i % 301 % 3 = 1 AND i % 2 = 0) THEN 1600000000 + i "
      "ELSE 1700000000 + i END FROM n;");
  const Rows expected = Query(
      "SELECT count(*), count(DISTINCT uid), (SELECT count(*) FROM (SELECT uid FROM login GROUP "
      "BY uid HAVING max(last_timestamp) < 1609459200)) FROM login "
      "WHERE last_timestamp < 1609459200;");
  const Rows kept = Query("SELECT id FROM login WHERE last_timestamp >= 1609459200 ORDER BY id;");
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0][1], "201");  // users with old rows

  std::atomic<int> failed_calls{0};
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failed_calls, &stop, &added] {
      for (int i = 0; !stop || i < 5; ++i) {
        Json::Value result;
        const Json::Value event = testing_ground::MakeEvent(
            {field::uid = std::to_string(2000 + t),
             field::unixtime = std::to_string(kFirst + kWindow + i),
             field::ip = "198.51.100." + std::to_string(i % 200),
             field::token = "t" + std::to_string(t) + "-" + std::to_string(i)});
        if (!LoadedAnalyze()(event, result)) ++failed_calls;
        ++added;
      }
    });
  }
  const ProgramRun prune = History({"prune", "--before", "2021-01-01"});
  stop = true;
  for (std::thread &thread : threads) thread.join();

  EXPECT_EQ(prune.exit_status, 0) << prune.out << prune.err;
  EXPECT_EQ(prune.out, "deleted " + expected[0][0] + " sources of " + expected[0][1] +
                           " users whose last login is before 2021-01-01T00:00:00Z; " +
                           expected[0][2] + " users keep no source; first logins stay.\n");
  EXPECT_EQ(failed_calls.load(), 0);
  EXPECT_TRUE(testing_ground::CapturedLog().empty());
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE last_timestamp < 1609459200;"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT id FROM login WHERE uid >= 3000 OR typeof(uid) != 'integer' "
                  "OR uid = 1000 ORDER BY id;"),
            kept);
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE uid BETWEEN 2000 AND 2999;"),
            (Rows{{std::to_string(added.load())}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

// A reader of the output that stops reading (a pager left open, a stuck pipe) must not
// keep the plugin waiting: with the file held until the output is written, Analyze
// would wait out its busy timeout and fail.
TEST_F(ConcurrentEditTest, AReaderThatStopsReadingNeverHoldsThePluginUp) {
  Login("1000", "192.0.2.1", "first", kFirst);
  // Far more output than a pipe holds: 5,000 users, and 20,000 sources for export.
  QueryHistory(
      Paths().database,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO login (uid, ip, country, token, last_timestamp) "
      "SELECT 3000 + i % 5000, '192.0.2.' || (i % 200), 'DE', 'tk-' || i, 1700000000 + i FROM n;"
      "INSERT INTO first_login (uid, timestamp) SELECT DISTINCT uid, 1700000000 FROM login "
      "WHERE uid >= 3000;");
  int round = 0;
  for (const char *command : {"users", "export"}) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(output[1], 1);
      close(output[0]);
      execl(kProgram.c_str(), kProgram.c_str(), "--file", Paths().database.c_str(), command,
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(output[1]);
    // The program fills the pipe and blocks writing, holding whatever it holds then.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::optional<BlockedCall> call = BlockedIn(child, child);
          return call && call->number == SYS_write && call->first_argument == 1;
        },
        std::chrono::minutes(2)))
        << command << ": never blocked writing its output";
    const auto start = std::chrono::steady_clock::now();
    const Json::Value event = testing_ground::MakeEvent(
        {field::uid = "1000", field::unixtime = std::to_string(kFirst + kWindow + round),
         field::ip = "198.51.100." + std::to_string(9 + round),
         field::token = std::string("new-") + command});
    Json::Value result;
    EXPECT_TRUE(LoadedAnalyze()(event, result)) << command;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << command;
    EXPECT_EQ(result.size(), 1u) << command;  // the new source was judged and reported

    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_GT(text.size(), 200000u) << command;
    ++round;
  }
}

// A plugin on a slow disk calls without a pause: each call holds the file from its turn to
// the end of its commit and the next call takes its turn at once. A write command's first
// statement (the connection settings, which read the file) must queue for a turn too:
// SQLite's busy wait alone looks at the file between its sleeps and finds it taken every
// time, until the busy timeout ends the command. Here each "call" holds the file's
// exclusive lock for 20 ms in a turn of the plugin's queue.
TEST_F(ConcurrentEditTest, AWriteCommandBesideCallsWithoutAPauseGetsTheFileFromItsFirstStatement) {
  Login("1000", "192.0.2.1", "old", 1600000000);
  Login("1000", "192.0.2.2", "new", kFirst);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread plugin([&stop, &calls] {
    const int turns = kepadb::OpenTurns(Paths().database);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Paths().database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      kepadb::Turn turn(turns, std::chrono::steady_clock::now() + std::chrono::seconds(8));
      if (sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
      ++calls;
    }
    sqlite3_close(db);
    close(turns);
  });
  const ProgramRun prune = History({"prune", "--before", "2021-01-01"});
  stop = true;
  plugin.join();
  EXPECT_EQ(prune.exit_status, 0) << prune.err;
  EXPECT_EQ(prune.out,
            "deleted 1 source of 1 user whose last login is before 2021-01-01T00:00:00Z; first "
            "logins stay.\n");
  // Each turn of the command (its settings, its first read, a piece of the counts, a
  // batch) waits for one call at most; the busy wait took hundreds.
  EXPECT_GT(calls.load(), 0);
  EXPECT_LE(calls.load(), 20);
}

}  // namespace
}  // namespace history_test
