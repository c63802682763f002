// One event line of a backtest through the plugin's decision code, with everything it
// gives kept in an EventResult (the output text, the plugin's log lines, what was
// decided), so that the caller writes it where and when its order asks: at once with one
// history, or in input order after several parts decided at once.
#pragma once

#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "abnormal_login.h"
#include "alert_writer.h"
#include "command_line.h"
#include "event_lines.h"
#include "json_line.h"
#include "ledger.h"

namespace login_replay {

// A log line of the plugin, as its syslog call gave it.
struct LoggedLine {
  int priority = 0;
  std::string text;
};

// What one event line gave.
struct EventResult {
  enum class Kind { kBlank, kSkipped, kDecided, kFailed };
  Kind kind = Kind::kBlank;
  size_t decision = 0;  // DecisionIndex of the decision, for kDecided
  unsigned long long alerts = 0;
  std::string error;            // kSkipped: why the line is no JSON
  std::string out;              // the alert or explanation lines, each with its newline
  std::vector<LoggedLine> log;  // the plugin's lines while it decided
  // With --ledger: the event's row (no alert id yet), for an event that passed intake
  // and was decided.
  bool has_row = false;
  ledger::LedgerRow row;
};

// While one lives, the plugin's log lines of this thread go to `lines` instead of the
// sink that login-replay's capture would otherwise call.
class LogCapture {
 public:
  explicit LogCapture(std::vector<LoggedLine> &lines);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

 private:
  std::vector<LoggedLine> *previous_;
};

// The sink for syslog_capture in a backtest: the line goes to this thread's LogCapture
// when one lives, else to the Diagnostics given as `diagnostics`.
void BacktestLogSink(void *diagnostics, int priority, std::string_view text);

// Parses event lines and decides their events against one history's runner. One per
// thread; the runner and the databases are borrowed.
class EventDecider {
 public:
  EventDecider(const CommandLine &command, const abnormal_login::CountryDatabases &countries,
               const abnormal_login::StatementRunner &runner);

  // Parses `line` into `result`, emptied first (in place, keeping its room): gives kBlank,
  // kInvalid (with `result` filled as a skipped line) or kValue (with the event in
  // parsed(), valid until the next Parse and while `line` lives: a line that holds its
  // event already gives that one, unparsed). The same line gives the same value however
  // often it is parsed and by which decider.
  LineKind Parse(const EventLine &line, EventResult &result);
  const Json::Value &parsed() const { return *parsed_; }
  // The same, with the event copied into `event`, for a caller that keeps it beyond the
  // next Parse.
  LineKind Parse(const EventLine &line, Json::Value &event, EventResult &result);
  // Decides `event`, the event of `line`, through DecideLogin into `result`; a stage's
  // raise is the result kFailed, as Analyze gives false for it. With --explain, what the
  // history knew of the user is read first (alert_reason/known_sources.h), so that the
  // line says the decision in words ("why"), as login-watch's alerts do; a line of an
  // input that gives events names the entry ("entry": time, user, address, protocol).
  void Decide(const Json::Value &event, const EventLine &line, EventResult &result);

 private:
  // Takes what `buffer_` holds as the result's output.
  void TakeOutput(EventResult &result);

  bool explain_;
  bool ledger_;  // --ledger: each decided event's row
  abnormal_login::CountryDatabases countries_;
  abnormal_login::StatementRunner runner_;
  JsonLineParser parser_;
  const Json::Value *parsed_ = &parser_.value();
  std::ostringstream buffer_;
  AlertWriter alerts_;
  std::unique_ptr<Json::StreamWriter> explainer_;
};

}  // namespace login_replay
