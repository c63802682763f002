#include "plugin_host.h"

#include "login_event.h"
#include "plugin_library.h"

namespace bench {

AnalyzeFunction LoadAnalyze(const std::string &path) {
  // Kept loaded for the whole run, as a host keeps it: never destroyed.
  const plugin_host::PluginLibrary *const library = new plugin_host::PluginLibrary(path);
  return library->Analyze();
}

Json::Value MakeEvent(const LoginFields &fields) {
  Json::Value event = plugin_host::MakeLoginEvent(fields);
  event["TYPE"] = "login";
  event["HOST"] = "nas01";
  return event;
}

void UpdateEvent(const LoginFields &fields, Json::Value &event) {
  event["UNIXTIME"] = fields.unixtime;
  Json::Value &args = event["ARGS"];
  args["USER"] = fields.user;
  args["UID"] = fields.uid;
  args["IP"] = fields.ip;
  if (!fields.token.empty()) args["TOKEN"] = fields.token;
}

}  // namespace bench
