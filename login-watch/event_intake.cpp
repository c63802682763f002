/*
 * Puts the plugin's own intake check in front of an event and turns its result into words.
 * IntakeRefusal passes the event and the caller's `login` on to CheckLoginEvent, then gives
 * nothing for kPassed or CheckText's phrase for any other result.
 */
#include "event_intake.h"

#include "abnormal_login.h"

namespace login_watch {
namespace {

using abnormal_login::IntakeCheck;

// The check in words. No default: a check that the plugin adds must be named here.
const char *CheckText(IntakeCheck check) {
  switch (check) {
    case IntakeCheck::kPassed: return "passed";
    case IntakeCheck::kNotAnObject: return "the event is no JSON object";
    case IntakeCheck::kNoArgs: return "ARGS missing or no object";
    case IntakeCheck::kNoUnixtime: return "UNIXTIME missing or no string";
    case IntakeCheck::kNoUser: return "USER missing or no string";
    case IntakeCheck::kNoUid: return "UID missing or no string";
    case IntakeCheck::kNoIp: return "IP missing or no string";
    case IntakeCheck::kTextTooLong: return "a text longer than its limit";
    case IntakeCheck::kNulByte: return "a NUL byte in USER, UID, IP or TOKEN";
    case IntakeCheck::kIpNoAddress: return "IP is no IPv4 or IPv6 address";
    case IntakeCheck::kTimeNoDigit: return "UNIXTIME has no digit to convert";
    case IntakeCheck::kTimeOutOfRange: return "UNIXTIME negative or above 2^63 - 1";
    case IntakeCheck::kTimeNotWhole: return "UNIXTIME has a decimal point or an exponent";
  }
  // Reached only by a value that no case names; without this line such a value would run off the
  // function's end, which is undefined behaviour.
  return "an intake check";
}

}  // namespace

std::optional<std::string> IntakeRefusal(const Json::Value &event,
                                         abnormal_login::LoginEvent &login) {
  const IntakeCheck check = abnormal_login::CheckLoginEvent(event, login);
  // An empty optional means the event was taken, so callers must not read it as a missing answer.
  if (check == IntakeCheck::kPassed) return std::nullopt;
  return std::string(CheckText(check));
}

}  // namespace login_watch
