// The reason of an alert that Analyze gave, for a program that calls the plugin through
// its one exported function and so learns only whether it alerted (login-watch): what the
// history knew of the user is read before Analyze (ReadBefore), and once Analyze gave an
// alert the plugin's own detection rules are run again on that knowledge with the alert's
// login. Only when they give the same alert object is their decision put in words; any
// other outcome (the read failed, another writer changed the history between the read
// and Analyze, an alert of another login) gives kReasonUnavailable. So the reason never
// says anything about an alert that the rules would not have said, and the alert itself
// is never touched.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "known_sources.h"

namespace alert_reason {

// What the history at `history_path` (read-only, in one read transaction) knows of the
// user of `event`, a login event as Analyze takes it. Gives nothing for an event that the
// plugin's intake refuses; raises ReadError when the history cannot be read.
std::optional<KnownSources> ReadBefore(const std::string &history_path, const Json::Value &event);

// The words for `alert` (one alert object of Analyze's result for `event`), given what
// the history knew before (`before`: none when it could not be read); kReasonUnavailable
// unless the rules over `before` give exactly this alert. Raises only when memory runs out.
std::string AlertReason(const std::optional<KnownSources> &before, const Json::Value &event,
                        const Json::Value &alert);

}  // namespace alert_reason
