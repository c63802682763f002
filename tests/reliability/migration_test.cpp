// A large history written by an older build gains its indexes on the first call, while
// other callers wait for it and none of them fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using MigrationTest = PluginTest;

constexpr int kRows = 1000000;
constexpr int kUsers = 10000;
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 5;

// The older schema (tables and the uid index) with kRows rows over kUsers users.
void WriteOlderHistory() {
  CreateOlderHistory(Paths().data_directory, Paths().database);
  QueryHistory(
      Paths().database,
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kUsers - 1) + ") INSERT INTO first_login SELECT 1000 + i, " +
          Time(kFirst) +
          " FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kRows - 1) +
          ") INSERT INTO login (uid, ip, country, token, last_timestamp) SELECT 1000 + i % " +
          std::to_string(kUsers) + ", '192.0.2.' || (i / " + std::to_string(kUsers) +
          " % 256), 'DE', 'tk-' || i, " + Time(kFirst) +
          " + i FROM n;"
          "COMMIT;");
}

TEST_F(MigrationTest, ConcurrentCallersWaitForTheIndexesAndNoneFails) {
  WriteOlderHistory();
  std::atomic<int> failures{0};
  std::atomic<int> alerts{0};
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &alerts] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        // Known sources of user 1000 + t (row t has token tk-t) and new ones in turn.
        const bool known = i % 2 == 0;
        Json::Value result;
        const EventFields fields{
            field::uid = std::to_string(1000 + t), field::unixtime = Time(kFirst + kWindow + i),
            field::ip = known ? "192.0.2.0" : "203.0.113." + std::to_string(t * 10 + i),
            field::token = known ? "tk-" + std::to_string(t)
                                 : "new-" + std::to_string(t) + "-" + std::to_string(i)};
        if (!LoadedAnalyze()(MakeEvent(fields), result)) ++failures;
        if (result.isArray()) ++alerts;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d callers x %d events on %d rows, indexes built meanwhile: %.2f s\n", kThreads,
              kEventsPerThread, kRows, seconds);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(alerts.load(), kThreads * (kEventsPerThread / 2));  // every new source, once
  EXPECT_TRUE(CapturedLog().empty()) << ::testing::PrintToString(CapturedLog());
  EXPECT_EQ(
      Query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'login_uid%';"),
      (Rows{{"4"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM login;"),
            (Rows{{std::to_string(kRows + kThreads * (kEventsPerThread / 2))}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

}  // namespace
}  // namespace testing_ground
