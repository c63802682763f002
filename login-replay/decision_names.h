// The names and reasons that login-replay's backtest gives the plugin's decisions, in its
// explanation lines and its summary.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>

#include "decision.h"

namespace login_replay {

// Every decision kind, in the order the summary counts them.
inline constexpr std::array<abnormal_login::DecisionKind, 11> kDecisionKinds = {
    abnormal_login::DecisionKind::kInvalid,        abnormal_login::DecisionKind::kLocal,
    abnormal_login::DecisionKind::kFirstLogin,     abnormal_login::DecisionKind::kLearning,
    abnormal_login::DecisionKind::kRelay,          abnormal_login::DecisionKind::kKnownByAddress,
    abnormal_login::DecisionKind::kKnownByToken,   abnormal_login::DecisionKind::kKnownSource,
    abnormal_login::DecisionKind::kKnownByCountry, abnormal_login::DecisionKind::kNoTokenNoCountry,
    abnormal_login::DecisionKind::kAlert,
};

// The index of `kind` in kDecisionKinds.
size_t DecisionIndex(abnormal_login::DecisionKind kind);

// The name of the kind in a summary: "invalid", "local", "first_login", "learning",
// "relay", "known_by_address", "known_by_token", "known_source", "known_by_country",
// "no_token_no_country", "alert".
const char *DecisionName(abnormal_login::DecisionKind kind);

// The members of an explanation line that say what was decided and why: "decision" (as
// DecisionName, with the three known_by_... kinds as "known" and their "by": "address",
// "token" or "country", and "row": the row's id), "reason" (a sentence), and per kind:
// "check" for invalid (e.g. "ip_no_address"), "seconds_left" and "days_left" for
// learning, "stored": true for first_login. Added to `line`, an object.
void ExplainDecision(const abnormal_login::Decision &decision, Json::Value &line);

}  // namespace login_replay
