// Analyze per event on its main paths, the plugin against the floor (the same work through
// the raw C APIs), on a warm history in a temporary root on the real disk and on tmpfs,
// for each history size. At the end it prints the ratio plugin / floor per path and the
// growth of the cost from the smallest history to the largest.
//
// Own flags (before Google Benchmark's):
//   --history_rows=1000,100000,1000000   sizes of table login (over 10,000 users)
//   --media=disk,tmpfs                   where the temporary roots go
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "medium_fixture.h"

namespace {

using namespace bench;

std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

struct Options {
  std::vector<uint64_t> rows{1000, 100000, 1000000};
  std::vector<Medium> media{Medium::kDisk, Medium::kTmpfs};
};

// Takes this program's own flags out of argv.
Options ParseOptions(int &argc, char **argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--history_rows=", 0) == 0) {
      options.rows.clear();
      for (const std::string &n : Split(arg.substr(15))) options.rows.push_back(std::stoull(n));
    } else if (arg.rfind("--media=", 0) == 0) {
      options.media.clear();
      for (const std::string &m : Split(arg.substr(8))) {
        options.media.push_back(m == "tmpfs" ? Medium::kTmpfs : Medium::kDisk);
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

std::string BenchName(Medium medium, uint64_t rows, LoginPath path, Implementation impl) {
  return std::string("analyze/") + MediumName(medium) + "/rows:" + std::to_string(rows) + "/" +
         PathName(path) + "/" + ImplementationName(impl);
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
  for (auto _ : state) ok = fixture->RunNext(impl, path) && ok;
  if (!ok) state.SkipWithError("an event did not take its path");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The console report, then the tables of ratios and of growth.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration;
      if (!median && !single) continue;
      Figure &figure = figures_[run.run_name.function_name];
      if (median || !figure.from_median) {
        if (median && !figure.from_median) figure = Figure{};
        figure.from_median = median;
        figure.sum += run.GetAdjustedRealTime();
        ++figure.count;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nplugin / floor (real time per event, us%s)\n", any_median() ? ", medians" : "");
    std::printf("%-6s %9s %-17s %10s %10s %7s\n", "medium", "rows", "path", "plugin", "floor",
                "ratio");
    for (const Row &row : rows_) {
      const double plugin = Time(BenchName(row.medium, row.rows, row.path, Implementation::kPlugin));
      const double floor = Time(BenchName(row.medium, row.rows, row.path, Implementation::kFloor));
      if (plugin <= 0 || floor <= 0) continue;
      std::printf("%-6s %9llu %-17s %10.2f %10.2f %7.3f\n", MediumName(row.medium),
                  static_cast<unsigned long long>(row.rows), PathName(row.path), plugin, floor,
                  plugin / floor);
    }
    if (min_rows_ == max_rows_) return;
    std::printf("\ngrowth: cost at %llu rows / cost at %llu rows\n",
                static_cast<unsigned long long>(max_rows_),
                static_cast<unsigned long long>(min_rows_));
    std::printf("%-6s %-17s %-7s %10s %10s %7s\n", "medium", "path", "impl", "small", "large",
                "growth");
    for (const Row &row : rows_) {
      if (row.rows != min_rows_) continue;
      for (Implementation impl : {Implementation::kPlugin, Implementation::kFloor}) {
        const double small = Time(BenchName(row.medium, min_rows_, row.path, impl));
        const double large = Time(BenchName(row.medium, max_rows_, row.path, impl));
        if (small <= 0 || large <= 0) continue;
        std::printf("%-6s %-17s %-7s %10.2f %10.2f %7.3f\n", MediumName(row.medium),
                    PathName(row.path), ImplementationName(impl), small, large, large / small);
      }
    }
  }

  void Expect(Medium medium, uint64_t rows, LoginPath path, bool scaled) {
    rows_.push_back(Row{medium, rows, path});
    if (!scaled) return;
    min_rows_ = std::min(min_rows_, rows);
    max_rows_ = std::max(max_rows_, rows);
  }

 private:
  struct Figure {
    double sum = 0;
    int count = 0;
    bool from_median = false;
  };
  struct Row {
    Medium medium;
    uint64_t rows;
    LoginPath path;
  };

  double Time(const std::string &name) const {
    const auto found = figures_.find(name);
    return found == figures_.end() || found->second.count == 0
               ? 0
               : found->second.sum / found->second.count;
  }
  bool any_median() const {
    for (const auto &entry : figures_) {
      if (entry.second.from_median) return true;
    }
    return false;
  }

  std::map<std::string, Figure> figures_;
  std::vector<Row> rows_;
  uint64_t min_rows_ = UINT64_MAX;
  uint64_t max_rows_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  const Options options = ParseOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  RatioReporter reporter;
  std::vector<std::unique_ptr<MediumFixture>> fixtures;
  for (Medium medium : options.media) {
    fixtures.push_back(std::make_unique<MediumFixture>(medium));
    MediumFixture *fixture = fixtures.back().get();
    std::printf("%s root: %s (%s)\n", MediumName(medium), fixture->root().directory().c_str(),
                FileSystemOf(fixture->root().directory()).c_str());
    for (size_t r = 0; r < options.rows.size(); ++r) {
      const uint64_t rows = options.rows[r];
      for (LoginPath path : kAllPaths) {
        // The paths that never reach the history do not depend on its size.
        if (!ReachesHistory(path) && r != 0) continue;
        reporter.Expect(medium, rows, path, ReachesHistory(path));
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
