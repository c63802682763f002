// The console report of a benchmark of Analyze, followed by two tables: plugin / floor
// per cell, and the growth of each path's cost from the smallest size to the largest.
// Benchmarks register under the names CellName gives, and tell the reporter which cells
// to expect before the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// "<prefix>/<medium>/<size_label>:<size>/<path>/<implementation>".
std::string CellName(const std::string &prefix, const std::string &medium,
                     const std::string &size_label, uint64_t size, const std::string &path,
                     const std::string &implementation);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // `prefix` and `size_label` as in CellName; `size_title` heads the size column.
  RatioReporter(std::string prefix, std::string size_label, std::string size_title);

  // A cell to report; `scaled` cells take part in the growth table.
  void Expect(const std::string &medium, uint64_t size, const std::string &path, bool scaled);

  void ReportRuns(const std::vector<Run> &runs) override;
  void Finalize() override;

 private:
  struct Figure {
    double sum = 0;
    int count = 0;
    bool from_median = false;
  };
  struct Cell {
    std::string medium;
    uint64_t size;
    std::string path;
  };

  double Time(const Cell &cell, const char *implementation) const;
  bool AnyMedian() const;

  std::string prefix_, size_label_, size_title_;
  std::map<std::string, Figure> figures_;
  std::vector<Cell> cells_;
  uint64_t min_size_ = UINT64_MAX;
  uint64_t max_size_ = 0;
};

}  // namespace bench
