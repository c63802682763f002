// Concurrent calls on one history file: each through its own connection, none failing.
#include <atomic>
#include <thread>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ConcurrencyTest = PluginTest;

// Runs eight threads of forty events each against one history in which four users already have a
// login, then checks that no call failed or logged, that every token was stored and that the
// database is still sound.
TEST_F(ConcurrencyTest, ThreadsRecordEverySourceWithoutLockFailures) {
  constexpr int kUsers = 4;
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 40;
  for (int user = 0; user < kUsers; ++user) {
    // Seeding comes before any thread exists, because a failed ASSERT returns at once and
    // destroying a joinable std::thread ends the process.
    ASSERT_TRUE(Analyze(MakeEvent({field::uid = std::to_string(100 + user)})));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        // Threads share users: t = 3, i = 2 gives uid 101, as does t = 7 at the same step.
        const std::string uid = std::to_string(100 + (t + i) % kUsers);
        const std::string token = "t" + std::to_string(t) + "-" + std::to_string(i);
        Json::Value result;
        if (!LoadedAnalyze()(
                MakeEvent({field::uid = uid, field::unixtime = Time(kFirst + kWindow + i),
                           field::ip = "198.51.100." + std::to_string(t), field::token = token}),
                result)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(CapturedLog().empty()) << ::testing::PrintToString(CapturedLog());
  // Tokens are unique per thread and step, so a lost write makes the count fall below 8 * 40 =
  // 320.
  EXPECT_EQ(Query("SELECT count(DISTINCT token) FROM login WHERE token != '';"),
            (Rows{{std::to_string(kThreads * kEventsPerThread)}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

}  // namespace
}  // namespace testing_ground
