#include "decision_names.h"

#include <string>

#include "decision_words.h"

namespace login_replay {
namespace {

using abnormal_login::DecisionKind;
using abnormal_login::IntakeCheck;

constexpr uint64_t kSecondsPerDay = 24 * 60 * 60;

struct CheckName {
  IntakeCheck check;
  const char *name;
  const char *reason;
};

// clang-format off
constexpr CheckName kCheckNames[] = {
    {IntakeCheck::kPassed, "passed", "the event passed intake"},
    {IntakeCheck::kNotAnObject, "not_an_object", "the event is no JSON object"},
    {IntakeCheck::kNoArgs, "no_args", "\"ARGS\" is missing or no object"},
    {IntakeCheck::kNoUnixtime, "no_unixtime", "\"UNIXTIME\" is missing or no string"},
    {IntakeCheck::kNoUser, "no_user", "\"ARGS\".\"USER\" is missing or no string"},
    {IntakeCheck::kNoUid, "no_uid", "\"ARGS\".\"UID\" is missing or no string"},
    {IntakeCheck::kNoIp, "no_ip", "\"ARGS\".\"IP\" is missing or no string"},
    {IntakeCheck::kTextTooLong, "text_too_long", "a text of the event is longer than its limit"},
    {IntakeCheck::kNulByte, "nul_byte", "\"USER\", \"UID\", \"IP\" or \"TOKEN\" holds a NUL byte"},
    {IntakeCheck::kIpNoAddress, "ip_no_address", "\"IP\" is no IPv4 or IPv6 address"},
    {IntakeCheck::kTimeNoDigit, "unixtime_no_digit", "\"UNIXTIME\" has no digit to convert"},
    {IntakeCheck::kTimeOutOfRange, "unixtime_out_of_range", "\"UNIXTIME\" is negative or above 2^63 - 1"},
    {IntakeCheck::kTimeNotWhole, "unixtime_not_whole", "\"UNIXTIME\" has a decimal point or an exponent"},
};
// clang-format on

const CheckName &NameOf(IntakeCheck check) {
  for (const CheckName &name : kCheckNames) {
    if (name.check == check) return name;
  }
  return kCheckNames[0];
}

}  // namespace

size_t DecisionIndex(DecisionKind kind) {
  for (size_t i = 0; i < kDecisionKinds.size(); ++i) {
    if (kDecisionKinds[i] == kind) return i;
  }
  return 0;
}

const char *DecisionName(DecisionKind kind) { return alert_reason::DecisionName(kind); }

void ExplainDecision(const abnormal_login::Decision &decision, Json::Value &line) {
  const auto known = [&](const char *by, const char *what) {
    line["decision"] = "known";
    line["by"] = by;
    line["row"] = Json::Value::Int64(decision.row_id);
    line["reason"] = std::string("the user logged in before ") + what + " (row " +
                     std::to_string(decision.row_id) + ")";
  };
  switch (decision.kind) {
    case DecisionKind::kInvalid: {
      const CheckName &check = NameOf(decision.invalid);
      line["decision"] = "invalid";
      line["check"] = check.name;
      line["reason"] = std::string("rejected by intake: ") + check.reason;
      return;
    }
    case DecisionKind::kLocal:
      line["decision"] = "local";
      line["reason"] = "a local address: neither analysed nor stored";
      return;
    case DecisionKind::kFirstLogin:
      line["decision"] = "first_login";
      line["stored"] = true;
      line["reason"] = "the user's first login, stored: the 14-day learning window starts";
      return;
    case DecisionKind::kLearning: {
      const uint64_t days = (decision.seconds_left + kSecondsPerDay - 1) / kSecondsPerDay;
      line["decision"] = "learning";
      line["seconds_left"] = Json::Value::UInt64(decision.seconds_left);
      line["days_left"] = Json::Value::UInt64(days);
      line["reason"] = "inside the learning window: " + std::to_string(decision.seconds_left) +
                       " s (" + std::to_string(days) + (days == 1 ? " day" : " days") + ") left";
      return;
    }
    case DecisionKind::kRelay:
      line["decision"] = "relay";
      line["reason"] = "through the remote relay service: never reported";
      return;
    case DecisionKind::kKnownByAddress: known("address", "from this address"); return;
    case DecisionKind::kKnownByToken: known("token", "with this token"); return;
    case DecisionKind::kKnownByCountry: known("country", "from this country"); return;
    case DecisionKind::kKnownSource:
      line["decision"] = "known";
      line["by"] = "address_or_token";
      line["reason"] = "the user logged in before from this address or with this token";
      return;
    case DecisionKind::kNoTokenNoCountry:
      line["decision"] = "no_token_no_country";
      line["reason"] = "neither a token nor a country: never reported";
      return;
    case DecisionKind::kAlert:
      line["decision"] = "alert";
      line["reason"] =
          "after the learning window, not through the relay service, and a source the "
          "history does not know";
      return;
  }
}

}  // namespace login_replay
