#include "replay.h"

#include <csignal>
#include <exception>
#include <optional>

#include "event_lines.h"
#include "exit_status.h"
#include "json_line.h"
#include "progress_meter.h"

namespace login_replay {
namespace {

// Calls the plugin once; exceptions never leave this function.
void AnalyzeOne(AnalyzeFunction analyze, const Json::Value &event, const std::string &file,
                unsigned long long line, AlertWriter &alerts, Diagnostics &diagnostics,
                ReplayCounts &counts) {
  Json::Value result;  // fresh for every call
  diagnostics.SetPosition(file, line);
  const std::string where = file + ":" + std::to_string(line) + ": ";
  try {
    const bool analysed = analyze(event, result);
    ++(analysed ? counts.returned_true : counts.returned_false);
  } catch (const std::exception &error) {
    ++counts.raised;
    diagnostics.Message(where + "Analyze raised an exception: " + error.what());
  } catch (...) {
    ++counts.raised;
    diagnostics.Message(where + "Analyze raised an exception of a type that is not std::exception");
  }
  diagnostics.ClearPosition();
  counts.alerts += alerts.WriteResult(result, file, line);
}

}  // namespace

ReplayCounts Replay(const std::vector<Input> &inputs, AnalyzeFunction analyze, AlertWriter &alerts,
                    Diagnostics &diagnostics, bool show_progress) {
  static const volatile std::sig_atomic_t kNoStop = 0;  // a replay runs to its end
  ReplayCounts counts;
  InputFileLines lines(inputs, diagnostics, kNoStop);
  ProgressMeter meter(show_progress ? lines.TotalBytes() : std::nullopt, show_progress,
                      ProgressMeter::Clock::now());
  JsonLineParser parser;
  EventLine line;
  std::string error;
  while (lines.Next(line) == LineRead::kLine) {
    // An input of events (the journal) gives the event itself, with no JSON text between.
    const LineKind kind = line.has_event ? LineKind::kValue : parser.Parse(line.text, error);
    const Json::Value &event = line.has_event ? line.event : parser.value();
    switch (kind) {
      case LineKind::kBlank: break;
      case LineKind::kInvalid:
        ++counts.events_read;
        ++counts.lines_skipped;
        diagnostics.Message(PositionOf(line) + ": invalid JSON, line skipped: " + error);
        break;
      case LineKind::kValue:
        ++counts.events_read;
        ++counts.passed;
        AnalyzeOne(analyze, event, *line.input, line.line, alerts, diagnostics, counts);
        break;
    }
    if (const auto progress =
            meter.Tick(lines.BytesRead(), counts.events_read, ProgressMeter::Clock::now())) {
      diagnostics.Progress("login-replay: " + *progress);
    }
  }
  counts.inputs_unreadable = lines.InputsUnreadable();
  diagnostics.EndProgress();
  return counts;
}

std::string SummaryLine(const ReplayCounts &counts) {
  auto count = [](unsigned long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string line =
      count(counts.events_read, "event read", "events read") + ", " +
      std::to_string(counts.passed) + " passed, " + std::to_string(counts.returned_true) +
      " true, " + std::to_string(counts.returned_false) + " false, " +
      std::to_string(counts.raised) + " raised, " + count(counts.alerts, "alert", "alerts") + ", " +
      count(counts.lines_skipped, "line skipped", "lines skipped");
  if (counts.inputs_unreadable > 0) {
    line += ", " + count(counts.inputs_unreadable, "input unreadable", "inputs unreadable");
  }
  return line;
}

int ExitStatusFor(const ReplayCounts &counts) {
  return counts.lines_skipped > 0 || counts.inputs_unreadable > 0 ? kExitInputProblem
                                                                  : kExitSuccess;
}

}  // namespace login_replay
