// The plugin's decisions in words, one text per decided login, for an administrator:
// what was new about a reported login and what the user's history knew ("new key
// SHA256:... from a new address; known: 2 keys, 3 addresses, DE"), or why a login was not
// reported ("learning window until 2027-01-10 08:00:00 UTC", "known address 203.0.113.9",
// "through the relay service", ...). login-replay's --explain ("why") and login-watch's
// alerts (ALERT_REASON, "reason") take their texts from here.
#pragma once

#include <cstdint>
#include <string>

#include "abnormal_login.h"  // (its login_event.h: another of that name is the host's)
#include "decision.h"
#include "known_sources.h"

namespace alert_reason {

// The text of an alert whose reason could not be had (the history could not be read, or
// it changed between the read and the analysis).
inline constexpr char kReasonUnavailable[] = "reason unavailable";

// Whether `token` is an SSH key's fingerprint as sshd logs it: "SHA256:..." or, under
// FingerprintHash md5, "MD5:" and 16 hexadecimal pairs between colons. The history's
// count of keys (known_sources.cpp) tells keys apart by the same rule.
bool IsSshKeyFingerprint(const std::string &token);

// A token as an alert shows it: an SSH key's fingerprint (IsSshKeyFingerprint), which is
// public, in full; any other token masked as login-history masks it (token_mask.h).
std::string ShownToken(const std::string &token);

// "2027-01-10 08:00:00 UTC" for `seconds` since the epoch.
std::string UtcSecondsText(uint64_t seconds);

// "45 s", "12 min", "3 h 12 min", "2 days 5 h" for a span of `seconds`.
std::string SpanWords(uint64_t seconds);

// "late by 3 h 12 min: the login predates the watcher's start" for a backlog alert that
// was raised `seconds` after its login; without the amount when it is not known (0).
std::string LateText(uint64_t seconds);

// The name of a decision's kind, as login-replay's summary and the ledger name it:
// "invalid", "local", "first_login", "learning", "relay", "known_by_address",
// "known_by_token", "known_source", "known_by_country", "no_token_no_country", "alert".
const char *DecisionName(abnormal_login::DecisionKind kind);

// The words for `decision` about `login` (as the stages saw it, its country included).
// `known`: what the history knew of the user before the login, needed for an alert's
// words ("from a new address"; "; known: ..." once counted); null leaves them out. Raises only when
// memory runs out.
std::string DescribeDecision(const abnormal_login::Decision &decision,
                             const abnormal_login::LoginEvent &login, const KnownSources *known);

}  // namespace alert_reason
