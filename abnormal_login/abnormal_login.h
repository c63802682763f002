// The plugin's entry point and the stages of its chief source file: event intake, the
// alert record and the detection rules. The store stages live in store/, the address
// tests and the country lookup in geo/.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "login_event.h"
#include "store/login_history.h"

// The one exported function. Analyses one login event (a JSON object, never changed) and,
// when the login is abnormal, replaces `result` with an array holding one alert object;
// otherwise `result` is left exactly as given. Gives true when the event was analysed to
// the end or skipped as coming from a local address, false when it was rejected or a
// stage failed. Exceptions of the standard library's family end in the false return; an
// exception of any other type passes on to the caller after the login has been recorded
// and the connection closed.
extern "C" bool Analyze(const Json::Value &event, Json::Value &result);

namespace abnormal_login {

// Intake: checks the shape of `event` and fills `login` from it, country code included.
// A malformed event (a required member missing or not a string, an "IP" that is no
// address, a "UNIXTIME" that ParseDecimalTime cannot convert, a NUL byte in "USER", "UID",
// "IP" or "TOKEN", a text longer than its limit: 1 KiB for "UNIXTIME", "UID", "IP",
// "PROTOCOL" and "ISRELAYPATH", 4 KiB for "USER", 64 KiB for "TOKEN" and "USERAGENT") is
// logged ("Invalid event", the event as one printable line with the token masked) and
// raises PluginFailure.
// Exceptions of the country lookup pass through unchanged.
void ReadLoginEvent(const Json::Value &event, LoginEvent &login);

// Replaces `result` with an empty array, then appends the "AbnormalLogin" alert built
// from `login`. Raises only when memory runs out, leaving `result` an empty array.
void ReportAlert(const LoginEvent &login, Json::Value &result);

// The decimal conversion of times: strtoul in base 10 (leading blanks and a sign
// accepted, a minus sign negating modulo 2^64, trailing non-digits ignored). Raises
// std::invalid_argument("stoul") when no digit can be read and std::out_of_range("stoul")
// when the value exceeds 2^64 - 1.
uint64_t ParseDecimalTime(const std::string &text);

// The detection rules for a user whose first-login text is `first_login`: after the
// learning window, a login that does not come through the relay service and that the
// user's history does not know is reported through ReportAlert. Asks `history`; raises
// PluginFailure (or a conversion error) on failure.
void ApplyDetectionRules(const LoginEvent &login, const std::string &first_login,
                         const LoginHistory &history, Json::Value &result);

}  // namespace abnormal_login
