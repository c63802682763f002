// The plugin's entry point and the stages of its chief source file: event intake, the
// alert record, the detection rules and the order of the stages (DecideLogin). The store
// stages live in store/, the address tests and the country lookup in geo/; the entry
// point's definition, built into the plugin library alone, in entry.cpp.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "decision.h"
#include "geo/country_lookup.h"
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

// Intake: checks the shape of `event` and fills `login` from it: the texts, the time
// converted and the address's family; `country_code` is left to the country lookup, the
// stage after the local test. Opens nothing and asks only the address checks of
// FamilyOf. Gives kPassed, or for a malformed event (a required
// member missing or not a string, a NUL byte in "USER", "UID", "IP" or "TOKEN", a text
// longer than its limit: 1 KiB for "UNIXTIME", "UID", "IP", "PROTOCOL" and
// "ISRELAYPATH", 4 KiB for "USER", 64 KiB for "TOKEN" and "USERAGENT"; an "IP" that is no
// address, a "UNIXTIME" that ParseDecimalTime cannot convert or that IsStorableTime
// refuses: negative, or above 2^63 - 1; or one with a decimal point or an exponent after
// its digits, HasFractionOrExponent) the first check it failed, after logging it
// ("Invalid event", the event as one printable line with the token masked); `login` is
// then left as it was. Raises only when memory runs out.
IntakeCheck ReadLoginEvent(const Json::Value &event, LoginEvent &login);

// Intake without its log line: the same checks in the same order, the same `login` filled,
// nothing written anywhere; for a caller that must know whether the plugin takes an event
// before it hands it over (login-watch). Raises only when memory runs out.
IntakeCheck CheckLoginEvent(const Json::Value &event, LoginEvent &login);

// Replaces `result` with an empty array, then appends the "AbnormalLogin" alert built
// from `login`. Raises only when memory runs out, leaving `result` an empty array.
void ReportAlert(const LoginEvent &login, Json::Value &result);

// The detection rules for a user whose first login was at `first_login_time`: after the
// learning window, a login that does not come through the relay service and that the
// user's history does not know is reported through ReportAlert. Asks the history through
// `runner`; gives the decision (kLearning, kRelay, kKnownBy..., kNoTokenNoCountry or
// kAlert); raises PluginFailure on failure.
Decision ApplyDetectionRules(const LoginEvent &login, uint64_t first_login_time,
                             const StatementRunner &runner, Json::Value &result);

// The stages after store setup, with the LoginRecorder armed over `runner` so that the
// login is recorded on every way out: first-login tracking (kFirstLogin when the user
// had none), then the detection rules. Raises as the stages do.
Decision DecideStoredLogin(const StatementRunner &runner, const LoginEvent &login,
                           Json::Value &result);

// The whole analysis of one event, in the stages' order: intake (kInvalid), the local
// test (kLocal: IsLocalAddress, which raises for an address it cannot judge), the country
// lookup of an address that is not local (CountryOf with `countries`: null for the
// plugin's files opened per lookup), store setup, then DecideStoredLogin. `runner`: null to set up
// the plugin's own store for this one event (LoginHistory, closed again before the return), as
// Analyze does; or a runner over a history already set up, as login-replay's backtest gives. Raises
// as the stages do: the caller maps a raise to its failure, as Analyze maps it to false.
// `seen`, when given, receives the login as the stages took it (its country included) once
// intake passed, for a caller that puts the decision in words (login-replay's --explain).
Decision DecideLogin(const Json::Value &event, const CountryDatabases *countries,
                     const StatementRunner *runner, Json::Value &result,
                     LoginEvent *seen = nullptr);

}  // namespace abnormal_login
