#include "replay.h"

#include <exception>
#include <optional>
#include <system_error>

#include "exit_status.h"
#include "input_file.h"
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

// The events of an input: its lines parsed, or the events it gives (the journal's, with no
// JSON text between), one value refilled in place for each.
class EventReader {
 public:
  // The next line's kind, with the event in `event` for kValue (valid until the next
  // call) or the line's error for kInvalid; nothing at the input's end. Raises
  // std::system_error as the input's reads do.
  std::optional<LineKind> Next(InputFile &input, const Json::Value *&event, std::string &error) {
    if (input.GivesEvents()) {
      if (!input.ReadEvent(given_)) return std::nullopt;
      event = &given_;
      return LineKind::kValue;
    }
    if (!input.ReadLine(text_)) return std::nullopt;
    const LineKind kind = parser_.Parse(text_, error);
    event = &parser_.value();
    return kind;
  }

 private:
  JsonLineParser parser_;
  std::string text_;
  Json::Value given_;
};

}  // namespace

ReplayCounts Replay(const std::vector<std::string> &inputs, AnalyzeFunction analyze,
                    AlertWriter &alerts, Diagnostics &diagnostics, bool show_progress) {
  ReplayCounts counts;
  EventReader reader;
  ProgressMeter meter(show_progress ? TotalInputSize(inputs) : std::nullopt, show_progress,
                      ProgressMeter::Clock::now());
  unsigned long long bytes_before = 0;  // bytes of the inputs already finished

  for (const std::string &name : inputs) {
    std::optional<InputFile> input;
    try {
      input.emplace(name);
    } catch (const std::system_error &error) {
      ++counts.inputs_unreadable;
      diagnostics.Message("login-replay: cannot open " + std::string(error.what()));
      continue;
    }
    unsigned long long line = 0;
    try {
      std::string error;
      const Json::Value *event = nullptr;
      for (;;) {
        const auto kind = reader.Next(*input, event, error);
        if (!kind) break;
        ++line;
        switch (*kind) {
          case LineKind::kBlank: break;
          case LineKind::kInvalid:
            ++counts.events_read;
            ++counts.lines_skipped;
            diagnostics.Message(input->DisplayName() + ":" + std::to_string(line) +
                                ": invalid JSON, line skipped: " + error);
            break;
          case LineKind::kValue:
            ++counts.events_read;
            ++counts.passed;
            AnalyzeOne(analyze, *event, input->DisplayName(), line, alerts, diagnostics, counts);
            break;
        }
        if (const auto progress = meter.Tick(bytes_before + input->BytesRead(), counts.events_read,
                                             ProgressMeter::Clock::now())) {
          diagnostics.Progress("login-replay: " + *progress);
        }
      }
    } catch (const std::system_error &error) {
      ++counts.inputs_unreadable;
      diagnostics.Message("login-replay: cannot read " + std::string(error.what()) +
                          " (after line " + std::to_string(line) + ")");
    }
    bytes_before += input->BytesRead();
  }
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
