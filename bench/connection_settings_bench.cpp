// Journal modes and synchronous levels for per-call connections: the floor's work for one
// event (a connection per call, the plugin's statements in autocommit mode) under each
// setting, with 1 and 8 concurrent callers (threads, each with its own connections), on
// the real disk by default. The settings that keep every returned call durable are
// marked; docs/PERFORMANCE.md explains which and why.
//
// Own flags (before Google Benchmark's):
//   --medium=disk|tmpfs        where the temporary directory goes (default disk)
//   --history_rows=100000      size of table login
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_root.h"
#include "connection_settings.h"
#include "floor_analyze.h"
#include "login_paths.h"
#include "sync_counter.h"
#include "warm_history.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// One setting's own copy of the warm history, in its own directory.
struct SettingsCase {
  ConnectionSettings settings;
  RootPaths paths;
  std::atomic<uint64_t> next[5] = {};
};

void RunCase(benchmark::State &state, SettingsCase *test, LoginPath path, uint64_t rows) {
  LoginFields fields;
  int64_t failed = 0;
  const uint64_t syncs_before = SyncsSoFar();
  for (auto _ : state) {
    const uint64_t sequence = test->next[static_cast<size_t>(path)].fetch_add(1);
    MakeLoginFields(path, sequence, rows, fields);
    bool alerted = false;
    if (!FloorAnalyze(test->paths, test->settings, fields, &alerted)) ++failed;
  }
  state.counters["failed"] =
      benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kDefaults);
  // The process's syncs over the run, counted once (by the first caller) and divided by
  // every caller's events.
  if (state.thread_index() == 0) {
    state.counters["syncs"] = benchmark::Counter(static_cast<double>(SyncsSoFar() - syncs_before),
                                                 benchmark::Counter::kAvgIterations);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char **argv) {
  Medium medium = Medium::kDisk;
  uint64_t rows = 100000;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--medium=tmpfs") {
      medium = Medium::kTmpfs;
    } else if (arg == "--medium=disk") {
      medium = Medium::kDisk;
    } else if (arg.rfind("--history_rows=", 0) == 0) {
      rows = std::stoull(arg.substr(15));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string link = std::string(BENCH_ROOT_SETTINGS);
  TemporaryRoot root(medium, link, BENCH_GEOIP_V4, BENCH_GEOIP_V6);
  std::printf("settings root: %s (%s), %llu rows\n", root.directory().c_str(),
              FileSystemOf(root.directory()).c_str(), static_cast<unsigned long long>(rows));
  WriteWarmHistory(root.paths().data_directory, root.paths().database, rows);

  std::vector<std::unique_ptr<SettingsCase>> cases;
  for (const ConnectionSettings &settings : kComparedSettings) {
    auto test = std::make_unique<SettingsCase>();
    test->settings = settings;
    const std::string where = root.directory() + "/" + std::to_string(cases.size());
    test->paths = RootPaths{where, where + "/data/", where + "/data/login.sqlite",
                            root.paths().geoip_v4, root.paths().geoip_v6};
    fs::create_directories(test->paths.data_directory);
    fs::copy_file(root.paths().database, test->paths.database);
    for (LoginPath path : {LoginPath::kKnownSource, LoginPath::kFirstLogin}) {
      const std::string name =
          std::string("settings/") + SettingsName(settings) + "/" + PathName(path);
      benchmark::RegisterBenchmark(name.c_str(), RunCase, test.get(), path, rows)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->Threads(1)
          ->Threads(8);
    }
    cases.push_back(std::move(test));
  }
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
