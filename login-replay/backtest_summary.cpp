#include "backtest_summary.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdio>

namespace login_replay {
namespace {

std::string HiddenLogText(const HiddenLogLines &hidden, const std::string &level) {
  const unsigned long long total = hidden.Total();
  if (total == 0) return std::string();
  std::string text = "; " + std::to_string(total) + (total == 1 ? " log line" : " log lines") +
                     " of the plugin below " + level + " not shown (";
  const char *separator = "";
  for (const auto &[id, count] : hidden.ById()) {
    text += separator + std::to_string(count) + " of " +
            (id < 0 ? std::string("no line number") : "line " + std::to_string(id));
    separator = ", ";
  }
  return text + ")";
}

}  // namespace

std::string SummaryText(const BacktestCounts &counts, const SummaryContext &context) {
  const double seconds = context.seconds;
  char head[160];
  std::snprintf(head, sizeof head,
                "backtest of %llu events in %.2f s (%.0f events/s): ", counts.events_read, seconds,
                seconds > 0 ? static_cast<double>(counts.events_read) / seconds : 0.0);
  std::string line = std::string("login-replay: ") + head;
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
          (counts.batches == 1 ? " transaction" : " transactions") + " committed to " +
          context.history;
  return line + HiddenLogText(counts.hidden_log, context.log_level) + context.ending;
}

std::string SummaryJson(const BacktestCounts &counts, const SummaryContext &context) {
  const double seconds = context.seconds;
  Json::Value summary(Json::objectValue);
  summary["history"] = context.history;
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
  summary["log_level"] = context.log_level;
  Json::Value &hidden = summary["log_lines_not_shown"] = Json::Value(Json::objectValue);
  for (const auto &[id, count] : counts.hidden_log.ById()) {
    hidden[id < 0 ? std::string("none") : std::to_string(id)] = Json::Value::UInt64(count);
  }
  summary["stopped"] = context.stopped.empty() ? Json::Value() : Json::Value(context.stopped);
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  return Json::writeString(compact, summary);
}

}  // namespace login_replay
