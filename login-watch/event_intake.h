// Whether the plugin takes an event that the watcher built: the plugin's own intake
// (CheckLoginEvent, linked from its object library), so that the watcher tells an event
// the plugin refuses, which is skipped, from one whose analysis failed, which waits.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "abnormal_login.h"

namespace login_watch {

// Takes a login event (LoginEvent). Gives nothing when the plugin's intake passes it, with
// what intake read of it in `login`, or the check it failed, in words ("a NUL byte in
// USER, UID, IP or TOKEN"). Writes nothing (no log line of the plugin's); raises only when
// memory runs out.
std::optional<std::string> IntakeRefusal(const Json::Value &event,
                                         abnormal_login::LoginEvent &login);

}  // namespace login_watch
