// Two plugins for the watcher's own costs, built from this file: with WATCH_PLUGIN_ALERTS
// every login is an alert ({"type": "abnormal_login", "args": the event's user, uid, ip,
// protocol and time}), without it Analyze does nothing (true, no alert).
#include <json/value.h>

extern "C" __attribute__((visibility("default"))) bool Analyze(const Json::Value &event,
                                                               Json::Value &result) {
#ifdef WATCH_PLUGIN_ALERTS
  const Json::Value &args = event["ARGS"];
  result = Json::Value(Json::objectValue);
  result["type"] = "abnormal_login";
  Json::Value &alert = result["args"];
  for (const char *member : {"user", "uid", "ip", "protocol"}) {
    std::string name(member);
    for (char &c : name) c = static_cast<char>(c - 'a' + 'A');
    alert[member] = args[name];
  }
  alert["timestamp"] = event["UNIXTIME"];
#else
  (void)event;
  (void)result;
#endif
  return true;
}
