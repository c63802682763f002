/*
 * Puts a login decision in words by two routes whose texts can be compared. One decides the event
 * itself on the given history; the other reads the sources at construction and counts them only
 * once an alert needs its reason.
 */
#include "reason_ways.h"

#include <optional>

#include "abnormal_login.h"
#include "decision_words.h"
#include "direct_history.h"
#include "known_sources.h"
#include "read_only_history.h"
#include "reason_check.h"

namespace reason_ways {

std::string ExplainedWords(const std::string &history, const Json::Value &event) {
  login_replay::DirectHistory direct(history);
  const abnormal_login::StatementRunner runner = direct.Runner();
  abnormal_login::LoginEvent login;
  std::optional<alert_reason::KnownSources> known;
  if (abnormal_login::CheckLoginEvent(event, login) == abnormal_login::IntakeCheck::kPassed) {
    // Must come before DecideLogin, which changes the history that this read describes.
    known = alert_reason::ReadKnownSources(runner, login);
  }
  Json::Value result;
  abnormal_login::LoginEvent seen;
  const abnormal_login::Decision decision =
      abnormal_login::DecideLogin(event, nullptr, &runner, result, &seen);
  if (known && decision.kind == abnormal_login::DecisionKind::kAlert) {
    alert_reason::CountKnownSources(runner, *known);
  }
  // A refused event leaves `known` empty, so a null pointer is passed.
  return alert_reason::DescribeDecision(decision, seen, known ? &*known : nullptr);
}

struct ReadBefore::Known {
  explicit Known(const std::string &history) : reader(history) {}
  alert_reason::HistoryReader reader;
  std::optional<alert_reason::KnownSources> sources;
};

ReadBefore::ReadBefore(const std::string &history, const Json::Value &event)
    : event_(event), known_(std::make_unique<Known>(history)) {
  // A ReadError leaves `sources` empty, which Read() reports as false.
  try {
    known_->sources = known_->reader.Read(event);
  } catch (const alert_reason::ReadError &) {
  }
}

// Defaulted here because unique_ptr can only delete Known where its type is complete.
ReadBefore::~ReadBefore() = default;

bool ReadBefore::Read() const { return known_->sources.has_value(); }

bool ReadBefore::SourceFound() const { return Read() && known_->sources->source_found; }

std::string ReadBefore::ReasonOf(const Json::Value &alert) const {
  // Counting works on a copy, so each call starts from the sources as first read.
  std::optional<alert_reason::KnownSources> counted = known_->sources;
  try {
    if (counted) known_->reader.Count(*counted);
  } catch (const alert_reason::ReadError &) {
    // A failed count drops the sources too, giving AlertReason the same nullopt as ReasonUnread.
    counted.reset();
  }
  return alert_reason::AlertReason(counted, event_, alert);
}

std::string ReasonUnread(const Json::Value &event, const Json::Value &alert) {
  return alert_reason::AlertReason(std::nullopt, event, alert);
}

std::string Unavailable() { return alert_reason::kReasonUnavailable; }

}  // namespace reason_ways
