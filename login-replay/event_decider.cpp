#include "event_decider.h"

#include <json/writer.h>

#include <exception>

#include "decision_names.h"
#include "diagnostics.h"
#include "syslog_capture.h"

namespace login_replay {
namespace {

thread_local std::vector<LoggedLine> *captured = nullptr;

Json::Value ExplanationHead(const EventLine &line) {
  Json::Value explained(Json::objectValue);
  explained["file"] = *line.input;
  explained["line"] = Json::Value::UInt64(line.line);
  return explained;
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
  std::string failure;
  {
    const LogCapture capture(result.log);
    try {
      decision = abnormal_login::DecideLogin(event, &countries_, &runner_, alert);
    } catch (const std::exception &raised) {
      failure = raised.what();
    } catch (...) {
      failure = "an exception of a type that is not std::exception";
    }
  }
  result.kind = failure.empty() ? EventResult::Kind::kDecided : EventResult::Kind::kFailed;
  if (failure.empty()) result.decision = DecisionIndex(decision.kind);
  if (!explain_) {
    result.alerts = alerts_.WriteResult(alert, *line.input, line.line);
    TakeOutput(result);
    return;
  }
  Json::Value explained = ExplanationHead(line);
  if (failure.empty()) {
    ExplainDecision(decision, explained);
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
