// The plugin against the floor in alternating rounds, for a ratio that the machine's drift
// does not move: each round times a block of events through the plugin and a block through
// the floor, one right after the other (which goes first alternates from round to round),
// on one warm history. Prints each round's ratio and the medians, and the disk syncs per
// event of each (5 for an event that commits once).
//
//   analyze_alternating <disk|tmpfs> <path> <history rows> <rounds> [events per block]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "medium_fixture.h"
#include "sync_counter.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process's processor time (user and system), in microseconds.
double CpuMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct BlockTime {
  double wall = -1;  // microseconds per event; negative when an event missed its path
  double cpu = -1;   // processor time per event: what the machine's other work cannot add
  double syncs = 0;  // the process's disk syncs per event
};

BlockTime TimeBlock(MediumFixture &fixture, Implementation impl, LoginPath path, long events) {
  const Clock::time_point start = Clock::now();
  const double cpu_start = CpuMicroseconds();
  const uint64_t syncs_start = SyncsSoFar();
  for (long i = 0; i < events; ++i) {
    if (!fixture.RunNext(impl, path)) return {};
  }
  const double n = static_cast<double>(events);
  return {std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n,
          (CpuMicroseconds() - cpu_start) / n, static_cast<double>(SyncsSoFar() - syncs_start) / n};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <disk|tmpfs> <path> <rows> <rounds> [events per block]\n",
                 argv[0]);
    return 2;
  }
  const Medium medium = std::strcmp(argv[1], "tmpfs") == 0 ? Medium::kTmpfs : Medium::kDisk;
  const LoginPath *path = nullptr;
  for (const LoginPath &candidate : kAllPaths) {
    if (std::strcmp(argv[2], PathName(candidate)) == 0) path = &candidate;
  }
  if (path == nullptr) {
    std::fprintf(stderr, "unknown path %s\n", argv[2]);
    return 2;
  }
  const uint64_t rows = std::strtoull(argv[3], nullptr, 10);
  const int rounds = std::atoi(argv[4]);
  const long block =
      argc == 6 ? std::strtol(argv[5], nullptr, 10) : (medium == Medium::kTmpfs ? 100 : 30);
  if (rounds < 1 || block < 1) return 2;
  try {
    MediumFixture fixture(medium);
    fixture.EnsureHistory(rows);
    for (Implementation impl : {Implementation::kPlugin, Implementation::kFloor}) {
      if (!fixture.RunNext(impl, *path)) {
        std::fprintf(stderr, "the warm-up event did not take its path\n");
        return 1;
      }
    }
    std::vector<double> plugin, floor, ratio, cpu_ratio, plugin_syncs, floor_syncs;
    for (int round = 0; round < rounds; ++round) {
      BlockTime times[2];
      const bool plugin_first = round % 2 == 0;
      for (int i = 0; i < 2; ++i) {
        const bool is_plugin = (i == 0) == plugin_first;
        times[is_plugin ? 0 : 1] = TimeBlock(
            fixture, is_plugin ? Implementation::kPlugin : Implementation::kFloor, *path, block);
      }
      if (times[0].wall < 0 || times[1].wall < 0) {
        std::fprintf(stderr, "an event did not take its path\n");
        return 1;
      }
      plugin.push_back(times[0].wall);
      floor.push_back(times[1].wall);
      ratio.push_back(times[0].wall / times[1].wall);
      cpu_ratio.push_back(times[0].cpu / times[1].cpu);
      plugin_syncs.push_back(times[0].syncs);
      floor_syncs.push_back(times[1].syncs);
      std::printf(
          "round %d: plugin %.1f us (cpu %.1f, syncs %.2f), floor %.1f us (cpu %.1f, syncs "
          "%.2f), ratio %.3f (cpu %.3f)\n",
          round + 1, times[0].wall, times[0].cpu, times[0].syncs, times[1].wall, times[1].cpu,
          times[1].syncs, ratio.back(), cpu_ratio.back());
    }
    std::printf(
        "%s %s rows %llu, %d rounds of %ld events: plugin %.1f us, floor %.1f us, "
        "ratio %.3f (median of the rounds' ratios; %.3f to %.3f), processor time %.3f; syncs "
        "per event: plugin %.2f, floor %.2f\n",
        MediumName(medium), PathName(*path), static_cast<unsigned long long>(rows), rounds, block,
        Median(plugin), Median(floor), Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()), Median(cpu_ratio), Median(plugin_syncs),
        Median(floor_syncs));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
