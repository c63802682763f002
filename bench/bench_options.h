// The options that the benchmarks of Analyze and login-history take before Google
// Benchmark's own: the sizes to run (a comma-separated list of numbers under a name of
// each program's, e.g. --history_rows=1000,100000) and --media=disk,tmpfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_root.h"

namespace bench {

struct SizesAndMedia {
  std::vector<uint64_t> sizes;
  std::vector<Medium> media{Medium::kDisk, Medium::kTmpfs};
};

// Takes `--<sizes_flag>=N,N,...` and `--media=...` out of argv (the rest stays, in order,
// for Google Benchmark) and gives them, `default_sizes` when the flag is not given.
// Raises std::invalid_argument for a size that is no number.
SizesAndMedia TakeSizesAndMedia(int &argc, char **argv, const std::string &sizes_flag,
                                std::vector<uint64_t> default_sizes);

}  // namespace bench
