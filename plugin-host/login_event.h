// Login events in the host's format, built from their texts, for the programs that drive
// a plugin with made-up logins (the tests and the benchmarks).
#pragma once

#include <json/value.h>

#include <string>

namespace plugin_host {

// The texts of one login event. Empty optional texts are left out of the event.
struct LoginEventFields {
  std::string user;
  std::string uid;
  std::string unixtime;
  std::string ip;
  std::string token;  // optional, as the ones below
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;
};

// The event: {"UNIXTIME": ..., "ARGS": {"USER", "UID", "IP", and the optional members
// that are not empty: "TOKEN", "USERAGENT", "PROTOCOL", "ISRELAYPATH"}}.
Json::Value MakeLoginEvent(const LoginEventFields &fields);

}  // namespace plugin_host
