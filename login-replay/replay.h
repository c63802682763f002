// The replay of JSON Lines inputs through a plugin's Analyze.
#pragma once

#include <string>
#include <vector>

#include "alert_writer.h"
#include "diagnostics.h"
#include "input_file.h"
#include "plugin_library.h"

namespace login_replay {

using plugin_host::AnalyzeFunction;

// What a replay did, for the summary and the exit status.
struct ReplayCounts {
  unsigned long long events_read = 0;  // non-blank lines
  unsigned long long passed = 0;       // lines handed to Analyze
  unsigned long long returned_true = 0;
  unsigned long long returned_false = 0;
  unsigned long long raised = 0;         // calls that let an exception out
  unsigned long long alerts = 0;         // alert lines printed
  unsigned long long lines_skipped = 0;  // lines that were not valid JSON
  unsigned long long inputs_unreadable = 0;
};

// Reads the inputs in order through the inputs' walker (InputFileLines, as the backtest
// does) and hands each valid JSON line, and each event of the journal, to `analyze` with a fresh
// null result value; prints what the plugin puts into the result through `alerts`. Reports invalid
// lines ("FILE:LINE: message"), inputs that cannot be opened or read, and exceptions that escape
// Analyze through `diagnostics`, and keeps going after each of them. Draws progress lines when
// `show_progress` (standard error is a terminal) and the input is large. Raises nothing of its own.
ReplayCounts Replay(const std::vector<Input> &inputs, AnalyzeFunction analyze, AlertWriter &alerts,
                    Diagnostics &diagnostics, bool show_progress);

// The summary line: "N events read, N passed, N true, N false, N raised, N alerts,
// N lines skipped" (singular words for a count of 1), with ", N inputs unreadable"
// added when there were any.
std::string SummaryLine(const ReplayCounts &counts);

// The exit status the counts call for: success, or the input-problem status when a
// line was skipped or an input could not be read.
int ExitStatusFor(const ReplayCounts &counts);

}  // namespace login_replay
