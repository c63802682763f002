// Runs a fixed number of events of one path through the plugin or the floor, for counters
// that need a whole process: strace -c -f (system calls, fsyncs) and valgrind's callgrind
// (instructions). The setup (root, warm history, one untimed event) is the same whatever
// the count, so the cost of N events is the run with N less the run with 0.
//
//   analyze_event_driver <plugin|floor> <disk|tmpfs> <path> <history rows> <events> [settings]
//
// [settings] (floor only) names one of the compared connection settings, e.g. "WAL/FULL";
// without it the floor takes the stand-in's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "medium_fixture.h"

int main(int argc, char **argv) {
  using namespace bench;
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <plugin|floor> <disk|tmpfs> <path> <rows> <events> [settings]\n",
                 argv[0]);
    return 2;
  }
  const Implementation impl =
      std::strcmp(argv[1], "floor") == 0 ? Implementation::kFloor : Implementation::kPlugin;
  const Medium medium = std::strcmp(argv[2], "tmpfs") == 0 ? Medium::kTmpfs : Medium::kDisk;
  LoginPath path = LoginPath::kKnownSource;
  bool known = false;
  for (LoginPath candidate : kAllPaths) {
    if (std::strcmp(argv[3], PathName(candidate)) == 0) {
      path = candidate;
      known = true;
    }
  }
  if (!known) {
    std::fprintf(stderr, "unknown path %s\n", argv[3]);
    return 2;
  }
  const uint64_t rows = std::strtoull(argv[4], nullptr, 10);
  const long events = std::strtol(argv[5], nullptr, 10);
  try {
    MediumFixture fixture(medium);
    if (argc == 7) {
      const ConnectionSettings *settings = FindSettings(argv[6]);
      if (settings == nullptr) {
        std::fprintf(stderr, "unknown settings %s\n", argv[6]);
        return 2;
      }
      fixture.SetFloorSettings(*settings);
    }
    fixture.EnsureHistory(rows);
    if (!fixture.RunNext(impl, path)) {
      std::fprintf(stderr, "the warm-up event did not take its path\n");
      return 1;
    }
    for (long i = 0; i < events; ++i) {
      if (!fixture.RunNext(impl, path)) {
        std::fprintf(stderr, "event %ld did not take its path\n", i);
        return 1;
      }
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
