// login-history's write commands while threads of this process call Analyze on the same
// file: no call fails, every row that should stay is there at the end, the rows the
// commands named are gone, and the file passes check.
#include <atomic>
#include <set>
#include <thread>
#include <tuple>

#include "history_test.h"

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
  for (int i = 0; i < kForgotten; ++i) Login("1000", "198.51.100." + std::to_string(i + 1), "gone-" + std::to_string(i), kFirst + i);
  Login("1000", "192.0.2.200", "kept", kFirst + 100);
  for (int i = 0; i < kPrunedRounds; ++i) {
    Login("1001", "203.0.113." + std::to_string(i + 1), "old-" + std::to_string(i), 1600000000 + i * 365 * 86400);
  }
  ClearLog();

  std::atomic<int> failed_calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failed_calls] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        Json::Value result;
        const Json::Value event = testing_ground::MakeEvent(
            {.uid = std::to_string(2000 + t), .unixtime = std::to_string(kFirst + kWindow + i),
             .ip = "192.0.2." + std::to_string(i % 50), .token = "t" + std::to_string(t) + "-" + std::to_string(i)});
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

}  // namespace
}  // namespace history_test
