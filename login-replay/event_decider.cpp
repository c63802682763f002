#include "event_decider.h"

#include <json/writer.h>

#include <exception>
#include <optional>

#include "decimal_time.h"
#include "decision_names.h"
#include "decision_words.h"
#include "diagnostics.h"
#include "known_sources.h"
#include "syslog_capture.h"

namespace login_replay {
namespace {

thread_local std::vector<LoggedLine> *captured = nullptr;

// The text of the string member `name` of `object`, empty when it has none.
std::string TextMember(const Json::Value &object, const char *name) {
  if (!object.isObject() || !object.isMember(name) || !object[name].isString()) return {};
  return object[name].asString();
}

// What an event of an input that gives events (the journal) is, as its line number alone
// cannot say: the login's time, user, address and protocol.
Json::Value EntryNamed(const Json::Value &event) {
  Json::Value entry(Json::objectValue);
  const std::string unixtime = TextMember(event, "UNIXTIME");
  const abnormal_login::DecimalTime time = abnormal_login::ConvertDecimalTime(unixtime);
  entry["time"] = time.error == 0 ? alert_reason::UtcSecondsText(time.value) : unixtime;
  const Json::Value &args = event.isObject() ? event["ARGS"] : Json::Value::nullSingleton();
  entry["user"] = TextMember(args, "USER");
  entry["address"] = TextMember(args, "IP");
  entry["protocol"] = TextMember(args, "PROTOCOL");
  return entry;
}

Json::Value ExplanationHead(const EventLine &line) {
  Json::Value explained(Json::objectValue);
  explained["file"] = *line.input;
  explained["line"] = Json::Value::UInt64(line.line);
  if (line.has_event) explained["entry"] = EntryNamed(line.event);
  return explained;
}

// What the history knows of the event's user before the event is decided, for the words
// of an alert; none for an event that intake refuses or when the read fails.
std::optional<alert_reason::KnownSources> KnownBefore(
    const Json::Value &event, const abnormal_login::StatementRunner &runner) {
  abnormal_login::LoginEvent login;
  if (abnormal_login::CheckLoginEvent(event, login) != abnormal_login::IntakeCheck::kPassed) {
    return std::nullopt;
  }
  try {
    return alert_reason::ReadKnownSources(runner, login);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

}  // namespace

LogCapture::LogCapture(std::vector<LoggedLine> &lines) : previous_(captured) { captured = &lines; }

LogCapture::~LogCapture() { captured = previous_; }

void BacktestLogSink(void *diagnostics, int priority, std::string_view text) {
  if (captured != nullptr) {
    captured->push_back(LoggedLine{priority, std::string(text)});
  } else {
    static_cast<Diagnostics *>(diagnostics)
        ->PluginLog(syslog_capture::LevelName(priority), std::string(text));
  }
}

EventDecider::EventDecider(const CommandLine &command,
                           const abnormal_login::CountryDatabases &countries,
                           const abnormal_login::StatementRunner &runner)
    : explain_(command.explain),
      ledger_(!command.ledger.empty()),
      countries_(countries),
      runner_(runner),
      alerts_(buffer_, command.with_source, false) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  explainer_.reset(builder.newStreamWriter());
}

void EventDecider::TakeOutput(EventResult &result) {
  if (buffer_.tellp() <= 0) {  // most events: nothing to say, and nothing to allocate
    result.out.clear();
    return;
  }
  result.out = buffer_.str();
  buffer_.str(std::string());
}

LineKind EventDecider::Parse(const EventLine &line, Json::Value &event, EventResult &result) {
  const LineKind kind = Parse(line, result);
  if (kind == LineKind::kValue) event = parsed();
  return kind;
}

LineKind EventDecider::Parse(const EventLine &line, EventResult &result) {
  // Emptied in place: a result used again keeps its texts' room.
  result.kind = EventResult::Kind::kBlank;
  result.decision = 0;
  result.alerts = 0;
  result.error.clear();
  result.out.clear();
  result.log.clear();
  if (line.has_event) {
    parsed_ = &line.event;
    return LineKind::kValue;
  }
  const LineKind kind = parser_.Parse(line.text, result.error);
  parsed_ = &parser_.value();
  if (kind != LineKind::kInvalid) return kind;
  result.kind = EventResult::Kind::kSkipped;
  if (explain_) {
    Json::Value explained = ExplanationHead(line);
    explained["decision"] = "skipped";
    explained["reason"] = "invalid JSON: " + result.error;
    explainer_->write(explained, &buffer_);
    buffer_ << '\n';
    TakeOutput(result);
  }
  return kind;
}

void EventDecider::Decide(const Json::Value &event, const EventLine &line, EventResult &result) {
  Json::Value alert;
  abnormal_login::Decision decision;
  abnormal_login::LoginEvent seen;
  std::optional<alert_reason::KnownSources> known;
  std::string failure;
  {
    const LogCapture capture(result.log);
    if (explain_ || ledger_) known = KnownBefore(event, runner_);
    try {
      decision = abnormal_login::DecideLogin(event, &countries_, &runner_, alert, &seen);
    } catch (const std::exception &raised) {
      failure = raised.what();
    } catch (...) {
      failure = "an exception of a type that is not std::exception";
    }
  }
  if (known && failure.empty() && decision.kind == abnormal_login::DecisionKind::kAlert) {
    // The user's rows as they were before the event (up to the row id read then), for the
    // alert's words.
    const LogCapture capture(result.log);
    try {
      alert_reason::CountKnownSources(runner_, *known);
    } catch (const std::exception &) {
      known.reset();
    }
  }
  result.kind = failure.empty() ? EventResult::Kind::kDecided : EventResult::Kind::kFailed;
  if (failure.empty()) result.decision = DecisionIndex(decision.kind);
  result.has_row =
      ledger_ && failure.empty() && decision.kind != abnormal_login::DecisionKind::kInvalid;
  if (result.has_row) {
    ledger::LedgerRow &row = result.row;
    row.time = static_cast<int64_t>(seen.time);
    row.user = seen.user;
    row.uid = seen.uid;
    row.address = seen.ip;
    row.country = seen.country_code;
    row.token = seen.token.empty() ? std::string() : alert_reason::ShownToken(seen.token);
    row.protocol = seen.protocol;
    row.source = "replay";
    row.decision = alert_reason::DecisionName(decision.kind);
    row.reason = alert_reason::DescribeDecision(decision, seen, known ? &*known : nullptr);
    row.alert_id.clear();
  }
  if (!explain_) {
    result.alerts = alerts_.WriteResult(alert, *line.input, line.line);
    TakeOutput(result);
    return;
  }
  Json::Value explained = ExplanationHead(line);
  if (failure.empty()) {
    ExplainDecision(decision, explained);
    explained["why"] = alert_reason::DescribeDecision(decision, seen, known ? &*known : nullptr);
  } else {
    explained["decision"] = "failed";
    explained["error"] = failure;
    explained["reason"] = "a stage failed: Analyze gives false for this event";
  }
  if (alert.isArray() && !alert.empty()) explained["alert"] = alert[0];
  explainer_->write(explained, &buffer_);
  buffer_ << '\n';
  if (alert.isArray()) result.alerts = alert.size();
  TakeOutput(result);
}

}  // namespace login_replay
