// The plugin as the host sees it: a library loaded with dlopen whose Analyze is found by
// its plain name, and events in the host's JSON form.
#pragma once

#include <json/value.h>

#include <string>

#include "login_paths.h"

namespace bench {

using AnalyzeFunction = bool (*)(const Json::Value &, Json::Value &);

// Loads the library at `path` (never unloaded, as the host keeps it) and gives its
// Analyze. Throws plugin_host::PluginLoadError (a std::runtime_error) when it cannot.
AnalyzeFunction LoadAnalyze(const std::string &path);

// The event for `fields` in the host's format; empty optional fields are left out.
Json::Value MakeEvent(const LoginFields &fields);

// Writes the fields that change from event to event (time, user, uid, address, token) into an
// event made by MakeEvent, as cheaply as JsonCpp allows.
void UpdateEvent(const LoginFields &fields, Json::Value &event);

}  // namespace bench
