// The parsed login event, filled once by intake and read by every later stage: nine
// texts, which the statements and the alert carry byte for byte, and what intake made of
// them, so that no later stage converts the time or classifies the address again.
#pragma once

#include <cstdint>
#include <string>

#include "geo/local_address.h"

namespace abnormal_login {

struct LoginEvent {
  std::string user;
  std::string uid;           // decimal text, as the event gives it
  std::string timestamp;     // Unix seconds, as the event gives them
  std::string ip;            // IPv4 or IPv6 text
  std::string country_code;  // from the GeoIP lookup; empty when unknown or local
  std::string token;         // optional members: empty when absent or not a string
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;  // "YES" for a login through the remote relay service

  uint64_t time = 0;                                    // `timestamp` converted (decimal_time.h)
  AddressFamily family = AddressFamily::kNotAnAddress;  // of `ip`: kIpv4 or kIpv6
  bool local = false;  // `ip` belongs to a local network (IsLocalAddress)
};

}  // namespace abnormal_login
