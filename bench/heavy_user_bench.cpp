// Analyze per event for one user whose history keeps growing: the heavy user with 10^2 to
// 10^5 rows of its own among 10^5 rows of 10,000 other users, on each path that looks
// among its rows, the plugin against the floor, on the real disk and on tmpfs. Every
// iteration sees the same history: the row an event adds is removed again, untimed. At
// the end it prints plugin / floor per cell and the growth from the fewest rows to the
// most, which stays near 1 when every query is a bounded index search.
//
// Own flags (before Google Benchmark's):
//   --user_rows=100,1000,10000,100000   the heavy user's rows
//   --media=disk,tmpfs                  where the temporary roots go
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_options.h"
#include "medium_fixture.h"
#include "ratio_reporter.h"
#include "warm_history.h"

namespace {

using namespace bench;

constexpr uint64_t kOtherUsersRows = 100000;

// The history of one medium with the heavy user, and a connection of its own that puts
// it back as it was written after each event.
class HeavyHistory {
 public:
  explicit HeavyHistory(MediumFixture &fixture) : fixture_(fixture) {}
  ~HeavyHistory() { sqlite3_close(db_); }
  HeavyHistory(const HeavyHistory &) = delete;
  HeavyHistory &operator=(const HeavyHistory &) = delete;

  void Ensure(uint64_t user_rows) {
    if (user_rows == user_rows_) return;
    sqlite3_close(db_);
    db_ = nullptr;
    const RootPaths &paths = fixture_.root().paths();
    WriteWarmHistory(paths.data_directory, paths.database, kOtherUsersRows, user_rows);
    if (sqlite3_open(paths.database.c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + paths.database);
    }
    sqlite3_busy_timeout(db_, 10000);
    Exec("PRAGMA synchronous=OFF;");
    user_rows_ = user_rows;
    Exec("SELECT 1;");  // warm
    last_id_ = LastId();
  }

  // Removes the rows added since the history was written.
  void Restore() {
    if (LastId() != last_id_) {
      Exec(("DELETE FROM login WHERE id > " + std::to_string(last_id_) + ";").c_str());
    }
  }

  uint64_t user_rows() const { return user_rows_; }

 private:
  void Exec(const char *sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }
  }
  int64_t LastId() {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db_, "SELECT max(id) FROM login;", -1, &statement, nullptr);
    const int64_t id =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return id;
  }

  MediumFixture &fixture_;
  sqlite3 *db_ = nullptr;
  uint64_t user_rows_ = UINT64_MAX;
  int64_t last_id_ = 0;
};

struct MediumUnderTest {
  std::unique_ptr<MediumFixture> fixture;
  std::unique_ptr<HeavyHistory> history;
  uint64_t next[4] = {};  // per path; shared by plugin and floor, so no event repeats
};

void RunPath(benchmark::State &state, MediumUnderTest *medium, uint64_t user_rows, HeavyPath path,
             Implementation impl) {
  medium->history->Ensure(user_rows);
  LoginFields fields;
  bool ok = true;
  const auto run_one = [&] {
    MakeHeavyUserFields(path, medium->next[static_cast<size_t>(path)]++, user_rows, fields);
    bool alerted = false;
    ok = medium->fixture->Run(impl, fields, &alerted) && alerted == HeavyPathAlerts(path) && ok;
  };
  run_one();  // untimed: the file and the libraries warm
  medium->history->Restore();
  for (auto _ : state) {
    run_one();
    state.PauseTiming();
    medium->history->Restore();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("an event did not take its path");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char **argv) {
  const SizesAndMedia options =
      TakeSizesAndMedia(argc, argv, "user_rows", {100, 1000, 10000, 100000});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  RatioReporter reporter("heavy_user", "user_rows", "user rows");
  std::vector<std::unique_ptr<MediumUnderTest>> media;
  for (Medium medium : options.media) {
    media.push_back(std::make_unique<MediumUnderTest>());
    MediumUnderTest *m = media.back().get();
    m->fixture = std::make_unique<MediumFixture>(medium);
    m->history = std::make_unique<HeavyHistory>(*m->fixture);
    std::printf("%s root: %s (%s)\n", MediumName(medium), m->fixture->root().directory().c_str(),
                FileSystemOf(m->fixture->root().directory()).c_str());
    for (uint64_t rows : options.sizes) {
      for (HeavyPath path : kAllHeavyPaths) {
        reporter.Expect(MediumName(medium), rows, HeavyPathName(path), true);
        for (Implementation impl : {Implementation::kPlugin, Implementation::kFloor}) {
          benchmark::RegisterBenchmark(CellName("heavy_user", MediumName(medium), "user_rows", rows,
                                                HeavyPathName(path), ImplementationName(impl))
                                           .c_str(),
                                       RunPath, m, rows, path, impl)
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime();
        }
      }
    }
  }
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
