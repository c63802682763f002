// The counts of a backtest and the summary that ends its standard error.
#pragma once

#include <array>
#include <string>

#include "decision_names.h"
#include "log_level.h"

namespace login_replay {

struct BacktestCounts {
  unsigned long long events_read = 0;  // non-blank lines
  unsigned long long lines_skipped = 0;
  unsigned long long inputs_unreadable = 0;
  unsigned long long failed = 0;  // a stage raised: Analyze would have given false
  unsigned long long alerts = 0;
  unsigned long long batches = 0;
  std::array<unsigned long long, kDecisionKinds.size()> decided{};
  HiddenLogLines hidden_log;  // the plugin's lines below the level shown
};

// What the summary says besides the counts.
struct SummaryContext {
  double seconds = 0;
  std::string history;
  std::string log_level;  // the name of the level shown
  std::string stopped;    // why the run ended early; empty when it ran to its end
  std::string ending;     // the text's last words about that ending
};

// "login-replay: backtest of N events in S s (R events/s): ..." as one line.
std::string SummaryText(const BacktestCounts &counts, const SummaryContext &context);
// The same as one compact JSON object.
std::string SummaryJson(const BacktestCounts &counts, const SummaryContext &context);

}  // namespace login_replay
