// The parsed login event, filled by intake (all but the country code, which the country
// lookup adds after the local test) and read by every later stage: nine texts, which the
// statements and the alert carry byte for byte, and what intake made of them, so that no
// later stage converts the time or asks the address's family again.
#pragma once

#include <cstdint>
#include <string>

#include "geo/local_address.h"

namespace abnormal_login {

struct LoginEvent {
  std::string user;
  std::string uid;           // as the event gives it, unchecked: the history compares it as
                             // a number ("01001", "+1001" and " 1001" are user 1001)
  std::string timestamp;     // Unix seconds, as the event gives them (IsStorableTime)
  std::string ip;            // IPv4 or IPv6 text
  std::string country_code;  // from the GeoIP lookup; empty when unknown or local
  std::string token;         // optional members: empty when absent or not a string
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;  // "YES" for a login through the remote relay service

  uint64_t time = 0;                                    // `timestamp` converted (decimal_time.h)
  AddressFamily family = AddressFamily::kNotAnAddress;  // of `ip` (FamilyOf)
};

}  // namespace abnormal_login
