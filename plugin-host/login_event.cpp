#include "login_event.h"

namespace plugin_host {

Json::Value MakeLoginEvent(const LoginEventFields &fields) {
  Json::Value event(Json::objectValue);
  event["UNIXTIME"] = fields.unixtime;
  Json::Value &args = event["ARGS"];
  args["USER"] = fields.user;
  args["UID"] = fields.uid;
  args["IP"] = fields.ip;
  if (!fields.token.empty()) args["TOKEN"] = fields.token;
  if (!fields.user_agent.empty()) args["USERAGENT"] = fields.user_agent;
  if (!fields.protocol.empty()) args["PROTOCOL"] = fields.protocol;
  if (!fields.is_relaypath.empty()) args["ISRELAYPATH"] = fields.is_relaypath;
  return event;
}

}  // namespace plugin_host
