// A shared library that looks like a plugin but exports no `Analyze`: the host must
// refuse it with a clear message instead of calling through a null pointer.
#include <json/value.h>

extern "C" __attribute__((visibility("default"))) bool AnalyzeEvent(const Json::Value &event,
                                                                    Json::Value &result) {
  result = event;
  return true;
}
