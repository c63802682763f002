#include "backtest.h"

#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "abnormal_login.h"
#include "alert_writer.h"
#include "decision_names.h"
#include "direct_history.h"
#include "exit_status.h"
#include "geo/country_lookup.h"
#include "history_format/paths.h"
#include "history_turns.h"
#include "input_file.h"
#include "json_line.h"
#include "progress_meter.h"

namespace login_replay {
namespace {

using Clock = std::chrono::steady_clock;
using history_turns::HistoryTurns;
constexpr char kProgram[] = "login-replay";

struct BacktestCounts {
  unsigned long long events_read = 0;  // non-blank lines
  unsigned long long lines_skipped = 0;
  unsigned long long inputs_unreadable = 0;
  unsigned long long failed = 0;  // a stage raised: Analyze would have given false
  unsigned long long alerts = 0;
  unsigned long long batches = 0;
  std::array<unsigned long long, kDecisionKinds.size()> decided{};
};

// Whether `history` is the plugin's own history file: the same file, or the same path
// when it does not exist yet.
bool IsPluginHistory(const std::string &history) {
  if (SameFile(history, abnormal_login::kDatabasePath)) return true;
  std::error_code error;
  const auto named = std::filesystem::weakly_canonical(history, error);
  if (error) return false;
  const auto own = std::filesystem::weakly_canonical(abnormal_login::kDatabasePath, error);
  return !error && named == own;
}

// The transactions of the run: begun before an event when none is open, committed when
// full (kBatchEvents events, or kOwnHistoryBatchMs on the plugin's own history, whose
// transactions each run in one turn).
class Batches {
 public:
  Batches(DirectHistory &history, HistoryTurns *turns) : history_(history), turns_(turns) {}

  void BeforeEvent() {
    if (open_) return;
    if (turns_ != nullptr) turns_->TakeTurn();
    history_.Begin();
    open_ = true;
    events_ = 0;
    begun_ = Clock::now();
  }
  // Counts the event; gives true when the transaction is full.
  bool AfterEvent() {
    ++events_;
    if (events_ >= kBatchEvents) return true;
    return turns_ != nullptr &&
           Clock::now() - begun_ >= std::chrono::milliseconds(kOwnHistoryBatchMs);
  }
  bool Lost() const { return open_ && history_.TransactionLost(); }
  // Commits an open transaction; gives whether one was committed.
  bool Commit() {
    if (!open_) return false;
    open_ = false;
    history_.Commit();
    if (turns_ != nullptr) turns_->EndTurn();
    return true;
  }

 private:
  DirectHistory &history_;
  HistoryTurns *turns_;
  bool open_ = false;
  unsigned long long events_ = 0;
  Clock::time_point begun_;
};

std::string Position(const std::string &file, unsigned long long line) {
  return file + ":" + std::to_string(line);
}

// Opens the City files once, read whole into memory; says so when one cannot be opened
// (after the plugin's own MessageId::kOpenGeoIp line): its addresses then get no
// country, as with the plugin.
abnormal_login::CountryDatabase OpenCountries(const std::string &path,
                                              abnormal_login::CityEditions editions,
                                              Diagnostics &diagnostics) {
  abnormal_login::CountryDatabase database =
      abnormal_login::OpenCityDatabase(path.c_str(), GEOIP_MEMORY_CACHE, editions);
  if (database == nullptr) {
    diagnostics.Message(std::string(kProgram) + ": " + path +
                        ": no GeoIP City database; its addresses are analysed without a country");
  }
  return database;
}

std::string SummaryText(const BacktestCounts &counts, double seconds, const std::string &history,
                        const std::string &ending) {
  char head[160];
  std::snprintf(head, sizeof head,
                "backtest of %llu events in %.2f s (%.0f events/s): ", counts.events_read, seconds,
                seconds > 0 ? static_cast<double>(counts.events_read) / seconds : 0.0);
  std::string line = std::string(kProgram) + ": " + head;
  for (size_t i = 0; i < kDecisionKinds.size(); ++i) {
    line += std::to_string(counts.decided[i]) + " " + DecisionName(kDecisionKinds[i]) + ", ";
  }
  line += std::to_string(counts.failed) + " failed, " + std::to_string(counts.lines_skipped) +
          " lines skipped";
  if (counts.inputs_unreadable > 0) {
    line += ", " + std::to_string(counts.inputs_unreadable) + " inputs unreadable";
  }
  line += "; " + std::to_string(counts.alerts) + (counts.alerts == 1 ? " alert; " : " alerts; ") +
          std::to_string(counts.batches) +
          (counts.batches == 1 ? " transaction" : " transactions") + " committed to " + history +
          ending;
  return line;
}

std::string SummaryJson(const BacktestCounts &counts, double seconds, const std::string &history,
                        const std::string &stopped) {
  Json::Value summary(Json::objectValue);
  summary["history"] = history;
  summary["events"] = Json::Value::UInt64(counts.events_read);
  summary["seconds"] = seconds;
  summary["events_per_second"] =
      seconds > 0 ? static_cast<double>(counts.events_read) / seconds : 0.0;
  Json::Value &decisions = summary["decisions"] = Json::Value(Json::objectValue);
  for (size_t i = 0; i < kDecisionKinds.size(); ++i) {
    decisions[DecisionName(kDecisionKinds[i])] = Json::Value::UInt64(counts.decided[i]);
  }
  decisions["failed"] = Json::Value::UInt64(counts.failed);
  summary["alerts"] = Json::Value::UInt64(counts.alerts);
  summary["lines_skipped"] = Json::Value::UInt64(counts.lines_skipped);
  summary["inputs_unreadable"] = Json::Value::UInt64(counts.inputs_unreadable);
  summary["transactions"] = Json::Value::UInt64(counts.batches);
  summary["stopped"] = stopped.empty() ? Json::Value() : Json::Value(stopped);
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  return Json::writeString(compact, summary);
}

// Writes the explanation lines, compact, flushed with each commit rather than each line.
class Explainer {
 public:
  explicit Explainer(std::ostream &out) : out_(out) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    writer_.reset(builder.newStreamWriter());
  }
  void Write(const Json::Value &line) {
    writer_->write(line, &out_);
    out_ << '\n';
  }

 private:
  std::ostream &out_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

Json::Value ExplanationHead(const std::string &file, unsigned long long line) {
  Json::Value explained(Json::objectValue);
  explained["file"] = file;
  explained["line"] = Json::Value::UInt64(line);
  return explained;
}

}  // namespace

int RunBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                bool stderr_is_terminal, const volatile std::sig_atomic_t &stop) {
  const Clock::time_point start = Clock::now();
  const std::string &path = command.backtest_history;
  const bool own = IsPluginHistory(path);
  std::optional<HistoryTurns> turns;
  std::optional<DirectHistory> history;
  try {
    if (own) {
      turns.emplace(path);
      turns->TakeTurn();  // the setup's statements in a turn, like the plugin's
    }
    history.emplace(path);
    if (turns) turns->EndTurn();
  } catch (const HistoryError &error) {
    diagnostics.Message(std::string(kProgram) + ": " + error.what());
    return kExitHistoryUnusable;
  }
  if (own) {
    diagnostics.Message(std::string(kProgram) + ": " + path +
                        " is the plugin's own history: short transactions, taking turns with "
                        "the plugin's calls");
  }

  const abnormal_login::CountryDatabase v4 =
      OpenCountries(command.geoip_v4.empty() ? abnormal_login::kGeoIpV4Path : command.geoip_v4,
                    abnormal_login::kCityEditionsV4, diagnostics);
  const abnormal_login::CountryDatabase v6 =
      OpenCountries(command.geoip_v6.empty() ? abnormal_login::kGeoIpV6Path : command.geoip_v6,
                    abnormal_login::kCityEditionsV6, diagnostics);
  const abnormal_login::CountryDatabases countries{v4.get(), v6.get()};
  const abnormal_login::StatementRunner runner = history->Runner();

  BacktestCounts counts;
  Batches batches(*history, turns ? &*turns : nullptr);
  AlertWriter alerts(out, command.with_source, false);
  Explainer explainer(out);
  JsonLineParser parser;
  ProgressMeter meter(
      TotalInputSize(command.inputs), true, start,
      stderr_is_terminal ? ProgressMeter::Display::kTerminal : ProgressMeter::Display::kLines,
      true);
  unsigned long long bytes_before = 0;
  std::string committed_to = "the start";  // the last event that a commit holds
  std::string stopped;                     // why the run ended early, if it did
  int status = kExitSuccess;

  // Commits the open transaction, if any, so that the history holds every event up to
  // `position`.
  const auto commit = [&](const std::string &position) {
    if (batches.Commit()) {
      ++counts.batches;
      committed_to = position;
      out.flush();
    }
  };

  for (const std::string &name : command.inputs) {
    if (!stopped.empty()) break;
    std::optional<InputFile> input;
    try {
      input.emplace(name);
    } catch (const std::system_error &error) {
      ++counts.inputs_unreadable;
      diagnostics.Message(std::string(kProgram) + ": cannot open " + error.what());
      continue;
    }
    const std::string &file = input->DisplayName();
    std::string text;
    unsigned long long line = 0;
    try {
      while (stopped.empty() && input->ReadLine(text)) {
        ++line;
        std::string error;
        const LineKind kind = parser.Parse(text, error);
        const Json::Value &event = parser.value();
        if (kind == LineKind::kBlank) continue;
        ++counts.events_read;
        if (kind == LineKind::kInvalid) {
          ++counts.lines_skipped;
          diagnostics.Message(Position(file, line) + ": invalid JSON, line skipped: " + error);
          if (command.explain) {
            Json::Value explained = ExplanationHead(file, line);
            explained["decision"] = "skipped";
            explained["reason"] = "invalid JSON: " + error;
            explainer.Write(explained);
          }
        } else {
          batches.BeforeEvent();
          Json::Value result;
          abnormal_login::Decision decision;
          std::string failure;
          diagnostics.SetPosition(file, line);
          try {
            decision = abnormal_login::DecideLogin(event, &countries, &runner, result);
          } catch (const std::exception &raised) {
            failure = raised.what();
          } catch (...) {
            failure = "an exception of a type that is not std::exception";
          }
          diagnostics.ClearPosition();
          if (failure.empty()) {
            ++counts.decided[DecisionIndex(decision.kind)];
          } else {
            ++counts.failed;
          }
          if (command.explain) {
            Json::Value explained = ExplanationHead(file, line);
            if (failure.empty()) {
              ExplainDecision(decision, explained);
            } else {
              explained["decision"] = "failed";
              explained["error"] = failure;
              explained["reason"] = "a stage failed: Analyze gives false for this event";
            }
            if (result.isArray() && !result.empty()) explained["alert"] = result[0];
            explainer.Write(explained);
            if (result.isArray()) counts.alerts += result.size();
          } else {
            counts.alerts += alerts.WriteResult(result, file, line);
          }
          if (batches.Lost()) {
            stopped = "the history could not be written at " + Position(file, line) +
                      "; the transaction since " + committed_to + " was rolled back";
            status = kExitHistoryUnusable;
            break;
          }
          if (batches.AfterEvent()) commit(Position(file, line));
        }
        if (stop != 0) {
          commit(Position(file, line));
          stopped = std::string("interrupted by ") + (stop == SIGINT ? "SIGINT" : "SIGTERM") +
                    " after " + Position(file, line);
          status = kExitInterrupted;
        }
        if (const auto progress =
                meter.Tick(bytes_before + input->BytesRead(), counts.events_read, Clock::now())) {
          if (stderr_is_terminal) {
            diagnostics.Progress(std::string(kProgram) + ": " + *progress);
          } else {
            diagnostics.Message(std::string(kProgram) + ": " + *progress);
          }
        }
      }
    } catch (const std::system_error &error) {
      if (stop != 0 && stopped.empty()) {  // a read cut short by the signal
        commit(Position(file, line));
        stopped = std::string("interrupted by ") + (stop == SIGINT ? "SIGINT" : "SIGTERM") +
                  " after " + Position(file, line);
        status = kExitInterrupted;
      } else {
        ++counts.inputs_unreadable;
        diagnostics.Message(std::string(kProgram) + ": cannot read " + error.what() +
                            " (after line " + std::to_string(line) + ")");
      }
    } catch (const HistoryError &error) {
      stopped = std::string(error.what()) + "; the history holds every event up to " + committed_to;
      status = kExitHistoryUnusable;
    }
    bytes_before += input->BytesRead();
  }
  if (stopped.empty()) {
    try {
      commit("the end");
    } catch (const HistoryError &error) {
      stopped = std::string(error.what()) + "; the history holds every event up to " + committed_to;
      status = kExitHistoryUnusable;
    }
  }
  diagnostics.EndProgress();
  out.flush();

  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string ending;
  if (status == kExitInterrupted) {
    ending = "; " + stopped + ": the history is consistent and holds every event up to there";
  } else if (!stopped.empty()) {
    ending = "; stopped: " + stopped;
  }
  if (command.json) {
    diagnostics.Message(SummaryJson(counts, seconds, path, stopped));
  } else {
    diagnostics.Message(SummaryText(counts, seconds, path, ending));
  }
  if (!out) {
    diagnostics.Message(std::string(kProgram) + ": cannot write to standard output");
    return kExitInputProblem;
  }
  if (status != kExitSuccess) return status;
  return counts.lines_skipped > 0 || counts.inputs_unreadable > 0 ? kExitInputProblem
                                                                  : kExitSuccess;
}

}  // namespace login_replay
