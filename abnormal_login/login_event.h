// The parsed login event: nine texts, filled once by intake and read by every later
// stage. Times and user ids stay decimal text here; only the detection rules convert.
#pragma once

#include <string>

namespace abnormal_login {

struct LoginEvent {
  std::string user;
  std::string uid;
  std::string timestamp;     // Unix seconds, as the event gives them
  std::string ip;            // IPv4 or IPv6 text
  std::string country_code;  // from the GeoIP lookup; empty when unknown or local
  std::string token;         // optional members: empty when absent or not a string
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;  // "YES" for a login through the remote relay service
};

}  // namespace abnormal_login
