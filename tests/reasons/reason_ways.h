// The two ways of putting a decision in words, for the test: login-watch's (what the
// history knew, read before Analyze; the rules run again on it with the alert) and
// login-replay --explain's (the backtest's decision on a history of its own).
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace reason_ways {

// The words --explain gives `event` (the backtest's decision code and its known sources on
// the history file `history`, which it changes as the backtest does).
std::string ExplainedWords(const std::string &history, const Json::Value &event);

// What the history at `history` knew before `event`, as login-watch reads it.
class ReadBefore {
 public:
  ReadBefore(const std::string &history, const Json::Value &event);
  ~ReadBefore();
  bool Read() const;         // false: the read failed (or intake refuses the event)
  bool SourceFound() const;  // the known-source query's answer
  // The reason login-watch gives `alert`, Analyze's alert for the event.
  std::string ReasonOf(const Json::Value &alert) const;

 private:
  struct Known;
  Json::Value event_;
  std::unique_ptr<Known> known_;
};

// The reason login-watch gives an alert when nothing could be read.
std::string ReasonUnread(const Json::Value &event, const Json::Value &alert);
// alert_reason::kReasonUnavailable.
std::string Unavailable();

}  // namespace reason_ways
