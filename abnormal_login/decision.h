// What the analysis of one login event decided, as the stages report it: the entry point
// maps it to its return value, login-replay's backtest to its explanation. Every stage
// that ends the analysis of an event names its decision here, so the two cannot differ.
#pragma once

#include <cstdint>

namespace abnormal_login {

// The intake check that an event failed, or kPassed.
enum class IntakeCheck {
  kPassed,
  kNotAnObject,     // the event is no JSON object
  kNoArgs,          // "ARGS" missing or no object
  kNoUnixtime,      // "UNIXTIME" missing or no string
  kNoUser,          // "ARGS"."USER" missing or no string
  kNoUid,           // "ARGS"."UID" missing or no string
  kNoIp,            // "ARGS"."IP" missing or no string
  kTextTooLong,     // a text over its limit (ReadLoginEvent gives the limits)
  kNulByte,         // a NUL byte in "USER", "UID", "IP" or "TOKEN"
  kIpNoAddress,     // "IP" is no IPv4 or IPv6 address (a NUL byte in it included)
  kTimeNoDigit,     // "UNIXTIME" has no digit to convert
  kTimeOutOfRange,  // "UNIXTIME" is negative or above 2^63 - 1 (decimal_time.h)
  kTimeNotWhole,    // "UNIXTIME" has a decimal point or an exponent after its digits
};

enum class DecisionKind {
  kInvalid,           // rejected by intake (Decision::invalid says which check)
  kLocal,             // a local address: neither analysed nor stored
  kFirstLogin,        // the user's first login, now stored
  kLearning,          // inside the learning window (Decision::seconds_left)
  kRelay,             // through the remote relay service
  kKnownByAddress,    // a row of the user with the login's address (Decision::row_id)
  kKnownByToken,      // a row of the user with the login's token (Decision::row_id)
  kKnownSource,       // one of the two, by a store that reads only whether a row came back
  kKnownByCountry,    // a row of the user with the login's country (Decision::row_id)
  kNoTokenNoCountry,  // neither a token nor a country: never reported
  kAlert,             // reported
};

struct Decision {
  DecisionKind kind = DecisionKind::kInvalid;
  IntakeCheck invalid = IntakeCheck::kPassed;  // kInvalid: the failed check
  uint64_t seconds_left = 0;                   // kLearning: seconds until the window ends
  int64_t row_id = 0;  // kKnownBy*: the id of the row that knew the login (0: not read)
};

}  // namespace abnormal_login
