// Analyze per event on its main paths, the plugin against the floor (the same work through
// the raw C APIs), on a warm history in a temporary root on the real disk and on tmpfs,
// for each history size. At the end it prints the ratio plugin / floor per path and the
// growth of the cost from the smallest history to the largest. Each cell shows its disk
// syncs per event ("syncs": 5 for an event that commits once).
//
// Own flags (before Google Benchmark's):
//   --history_rows=1000,100000,1000000   sizes of table login (over 10,000 users)
//   --media=disk,tmpfs                   where the temporary roots go
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_options.h"
#include "medium_fixture.h"
#include "ratio_reporter.h"
#include "sync_counter.h"

namespace {

using namespace bench;

std::string BenchName(Medium medium, uint64_t rows, LoginPath path, Implementation impl) {
  return CellName("analyze", MediumName(medium), "rows", rows, PathName(path),
                  ImplementationName(impl));
}

void RunPath(benchmark::State &state, MediumFixture *fixture, uint64_t rows, LoginPath path,
             Implementation impl) {
  fixture->EnsureHistory(rows);
  // One event first, untimed, so that the file and the libraries are warm.
  if (!fixture->RunNext(impl, path)) {
    state.SkipWithError("the event did not take its path");
    return;
  }
  bool ok = true;
  const uint64_t syncs_before = SyncsSoFar();
  for (auto _ : state) ok = fixture->RunNext(impl, path) && ok;
  if (!ok) state.SkipWithError("an event did not take its path");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(SyncsSoFar() - syncs_before),
                                               benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char **argv) {
  const SizesAndMedia options =
      TakeSizesAndMedia(argc, argv, "history_rows", {1000, 100000, 1000000});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  RatioReporter reporter("analyze", "rows", "rows");
  std::vector<std::unique_ptr<MediumFixture>> fixtures;
  for (Medium medium : options.media) {
    fixtures.push_back(std::make_unique<MediumFixture>(medium));
    MediumFixture *fixture = fixtures.back().get();
    std::printf("%s root: %s (%s)\n", MediumName(medium), fixture->root().directory().c_str(),
                FileSystemOf(fixture->root().directory()).c_str());
    for (size_t r = 0; r < options.sizes.size(); ++r) {
      const uint64_t rows = options.sizes[r];
      for (LoginPath path : kAllPaths) {
        // The paths that never reach the history do not depend on its size.
        if (!ReachesHistory(path) && r != 0) continue;
        reporter.Expect(MediumName(medium), rows, PathName(path), ReachesHistory(path));
        for (Implementation impl : {Implementation::kPlugin, Implementation::kFloor}) {
          benchmark::RegisterBenchmark(BenchName(medium, rows, path, impl).c_str(), RunPath,
                                       fixture, rows, path, impl)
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
