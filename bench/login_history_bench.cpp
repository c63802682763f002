// login-history at scale: show UID and forget UID (one source, or all of a user's) on a
// warm history of 10^6 rows over 10,000 users, through login-history's own library, on
// the real disk and on tmpfs; users, check and prune once each, as the time they hold
// the file; and export as the login-history program itself, whose peak resident memory
// (from wait4) is printed per history size to show that it stays the same.
//
// Own flags (before Google Benchmark's):
//   --history_rows=10000,100000,1000000   sizes of table login (export runs on each;
//                                         the others on the largest)
//   --media=disk,tmpfs                    where the temporary roots go
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "bench_root.h"
#include "history_database.h"
#include "login_paths.h"
#include "quiet_program.h"
#include "read_commands.h"
#include "warm_history.h"
#include "write_commands.h"

namespace {

using namespace bench;
namespace lh = login_history;

// One temporary root per medium, holding a warm history of the size last asked for.
struct HistoryOnMedium {
  explicit HistoryOnMedium(Medium medium)
      : root(medium, std::string(LOGIN_HISTORY_BENCH_ROOTS) + "/" + MediumName(medium),
             BENCH_GEOIP_V4, BENCH_GEOIP_V6) {}
  const std::string &Ensure(uint64_t rows) {
    if (rows != written) {
      WriteWarmHistory(root.paths().data_directory, root.paths().database, rows);
      // The new file's pages go to the disk now, untimed, not with the first commit timed.
      const int fd = open(root.paths().database.c_str(), O_RDONLY);
      if (fd < 0 || fsync(fd) != 0)
        throw std::runtime_error("cannot sync " + root.paths().database);
      close(fd);
      written = rows;
    }
    return root.paths().database;
  }
  TemporaryRoot root;
  uint64_t written = 0;
};

struct DevNull {
  std::FILE *file = std::fopen("/dev/null", "w");
  ~DevNull() { std::fclose(file); }
};

int64_t Uid(uint64_t row) { return std::stoll(HistoryUid(row)); }

void Show(benchmark::State &state, HistoryOnMedium *history, uint64_t rows) {
  const std::string &database = history->Ensure(rows);
  DevNull out;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  uint64_t user = 0;
  for (auto _ : state) {
    const lh::HistoryDatabase file(database, lh::Access::kRead);
    lh::AccountNames names;
    lh::ShowUser(file, Uid(user++), lh::OutputStyle{}, names, now, out.file);
  }
  state.counters["rows_shown"] = static_cast<double>(rows) / kHistoryUsers;
}

// Forgets row after row by its id (--source), or user after user (--all-sources); each
// iteration deletes rows no earlier one did. The history is written anew afterwards.
void Forget(benchmark::State &state, HistoryOnMedium *history, uint64_t rows,
            lh::Selector selector) {
  const std::string &database = history->Ensure(rows);
  DevNull out;
  uint64_t next = 0;
  int64_t deleted = 0;
  for (auto _ : state) {
    if (next >= (selector == lh::Selector::kSource ? rows : kHistoryUsers)) {
      state.SkipWithError("ran out of rows to forget");
      break;
    }
    lh::ForgetRequest request;
    request.uid = Uid(next);
    request.selector = selector;
    request.source_id = static_cast<int64_t>(next) + 1;  // row j has id j + 1
    ++next;
    const lh::HistoryDatabase file(database, lh::Access::kWrite);
    deleted += lh::Forget(file, request, out.file);
  }
  state.counters["rows_deleted_per_call"] =
      benchmark::Counter(static_cast<double>(deleted), benchmark::Counter::kAvgIterations);
  history->written = 0;
}

// A command that reads or writes the whole table, on the history file named.
using WholeTableWork = std::function<void(const std::string &database)>;

void Whole(benchmark::State &state, HistoryOnMedium *history, uint64_t rows,
           const WholeTableWork &work) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string &database = history->Ensure(rows);
    state.ResumeTiming();
    work(database);
  }
}

// Runs the login-history program on `database` with `arguments`, standard output to
// /dev/null; gives its peak resident memory in kB.
long ProgramPeakKb(const std::string &database, const std::vector<std::string> &arguments) {
  std::vector<std::string> argv{LOGIN_HISTORY_PROGRAM, "--file", database};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunQuietly(argv, "login-history " + arguments.front());
}

void Export(benchmark::State &state, HistoryOnMedium *history, uint64_t rows, const char *format) {
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string &database = history->Ensure(rows);
    state.ResumeTiming();
    peak = std::max(peak, ProgramPeakKb(database, {"export", std::string("--format=") + format}));
  }
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char **argv) {
  const SizesAndMedia options =
      TakeSizesAndMedia(argc, argv, "history_rows", {10000, 100000, 1000000});
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<HistoryOnMedium>> histories;
  const uint64_t largest = *std::max_element(options.sizes.begin(), options.sizes.end());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const Medium medium : options.media) {
    histories.push_back(std::make_unique<HistoryOnMedium>(medium));
    HistoryOnMedium *history = histories.back().get();
    const std::string at = std::string(MediumName(medium)) + "/" + std::to_string(largest);
    benchmark::RegisterBenchmark(("show_uid/" + at).c_str(), Show, history, largest)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("forget_source/" + at).c_str(), Forget, history, largest,
                                 lh::Selector::kSource)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("forget_all_sources/" + at).c_str(), Forget, history, largest,
                                 lh::Selector::kAllSources)
        ->Unit(benchmark::kMillisecond);
    const WholeTableWork users = [now](const std::string &database) {
      DevNull out;
      const lh::HistoryDatabase file(database, lh::Access::kRead);
      lh::AccountNames names;
      lh::ListUsers(file, lh::OutputStyle{}, names, now, out.file);
    };
    const WholeTableWork check = [](const std::string &database) {
      DevNull out;
      const lh::HistoryDatabase file(database, lh::Access::kRead);
      lh::CheckHistory(file, false, out.file);
    };
    // Deletes the oldest tenth of the rows (row j was last seen at kFirstLoginTime + j);
    // the next run writes the history anew, untimed.
    const WholeTableWork prune = [history, largest](const std::string &database) {
      DevNull out;
      const lh::HistoryDatabase file(database, lh::Access::kWrite);
      lh::Prune(file, static_cast<int64_t>(kFirstLoginTime + largest / 10), false, out.file);
      history->written = 0;
    };
    for (const auto &[name, work] : {std::pair<const char *, WholeTableWork>{"users", users},
                                     {"check", check},
                                     {"prune_tenth", prune}}) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + at).c_str(), Whole, history, largest,
                                   work)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
    for (const uint64_t rows : options.sizes) {
      for (const char *format : {"jsonl", "csv"}) {
        benchmark::RegisterBenchmark(("export_" + std::string(format) + "/" + MediumName(medium) +
                                      "/" + std::to_string(rows))
                                         .c_str(),
                                     Export, history, rows, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
