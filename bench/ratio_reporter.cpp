#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace bench {

std::string CellName(const std::string &prefix, const std::string &medium,
                     const std::string &size_label, uint64_t size, const std::string &path,
                     const std::string &implementation) {
  return prefix + "/" + medium + "/" + size_label + ":" + std::to_string(size) + "/" + path + "/" +
         implementation;
}

RatioReporter::RatioReporter(std::string prefix, std::string size_label, std::string size_title)
    : prefix_(std::move(prefix)),
      size_label_(std::move(size_label)),
      size_title_(std::move(size_title)) {}

void RatioReporter::Expect(const std::string &medium, uint64_t size, const std::string &path,
                           bool scaled) {
  cells_.push_back(Cell{medium, size, path});
  if (!scaled) return;
  min_size_ = std::min(min_size_, size);
  max_size_ = std::max(max_size_, size);
}

// Keeps the median of each cell when the run has repetitions, else its single figure.
void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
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

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\nplugin / floor (real time per event, us%s)\n", AnyMedian() ? ", medians" : "");
  std::printf("%-6s %9s %-26s %10s %10s %7s\n", "medium", size_title_.c_str(), "path", "plugin",
              "floor", "ratio");
  for (const Cell &cell : cells_) {
    const double plugin = Time(cell, "plugin");
    const double floor = Time(cell, "floor");
    if (plugin <= 0 || floor <= 0) continue;
    std::printf("%-6s %9llu %-26s %10.2f %10.2f %7.3f\n", cell.medium.c_str(),
                static_cast<unsigned long long>(cell.size), cell.path.c_str(), plugin, floor,
                plugin / floor);
  }
  if (min_size_ >= max_size_) return;
  std::printf("\ngrowth: cost at %llu %s / cost at %llu %s\n",
              static_cast<unsigned long long>(max_size_), size_title_.c_str(),
              static_cast<unsigned long long>(min_size_), size_title_.c_str());
  std::printf("%-6s %-26s %-7s %10s %10s %7s\n", "medium", "path", "impl", "small", "large",
              "growth");
  for (const Cell &cell : cells_) {
    if (cell.size != min_size_) continue;
    const Cell large_cell{cell.medium, max_size_, cell.path};
    for (const char *implementation : {"plugin", "floor"}) {
      const double small = Time(cell, implementation);
      const double large = Time(large_cell, implementation);
      if (small <= 0 || large <= 0) continue;
      std::printf("%-6s %-26s %-7s %10.2f %10.2f %7.3f\n", cell.medium.c_str(), cell.path.c_str(),
                  implementation, small, large, large / small);
    }
  }
}

double RatioReporter::Time(const Cell &cell, const char *implementation) const {
  const auto found = figures_.find(
      CellName(prefix_, cell.medium, size_label_, cell.size, cell.path, implementation));
  return found == figures_.end() || found->second.count == 0
             ? 0
             : found->second.sum / found->second.count;
}

bool RatioReporter::AnyMedian() const {
  return std::any_of(figures_.begin(), figures_.end(),
                     [](const auto &entry) { return entry.second.from_median; });
}

}  // namespace bench
