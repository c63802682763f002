#include "plugin_host.h"

#include <dlfcn.h>

#include <stdexcept>

namespace bench {

AnalyzeFunction LoadAnalyze(const std::string &path) {
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  void *symbol = dlsym(library, "Analyze");
  if (symbol == nullptr) throw std::runtime_error("no Analyze in " + path);
  return reinterpret_cast<AnalyzeFunction>(symbol);
}

Json::Value MakeEvent(const LoginFields &fields) {
  Json::Value event(Json::objectValue);
  event["TYPE"] = "login";
  event["HOST"] = "nas01";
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

void UpdateEvent(const LoginFields &fields, Json::Value &event) {
  Json::Value &args = event["ARGS"];
  args["USER"] = fields.user;
  args["UID"] = fields.uid;
  args["IP"] = fields.ip;
  if (!fields.token.empty()) args["TOKEN"] = fields.token;
}

}  // namespace bench
