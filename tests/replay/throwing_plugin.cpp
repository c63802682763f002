// A plugin whose Analyze lets exceptions out, as the real plugin may for a raise of a
// type outside the standard hierarchy: a string event raises std::runtime_error with
// that text, any other event raises a type of its own.
#include <json/value.h>

#include <stdexcept>

namespace {
struct PluginFault {
  int code;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) bool Analyze(const Json::Value &event,
                                                               Json::Value &result) {
  result = Json::Value(Json::arrayValue);  // written before the raise, like a half-done call
  if (event.isString()) throw std::runtime_error(event.asString());
  throw PluginFault{7};
}
