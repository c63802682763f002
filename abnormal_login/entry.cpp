// The plugin's exported entry point, built into the plugin library alone: every stage it
// runs is in the plugin's object library, which login-replay's backtest links too.
#include <exception>

#include "abnormal_login.h"

extern "C" __attribute__((visibility("default"))) bool Analyze(const Json::Value &event,
                                                               Json::Value &result) {
  using namespace abnormal_login;
  try {
    // The plugin's own store, set up for this call; the country files opened per lookup.
    return DecideLogin(event, nullptr, nullptr, result).kind != DecisionKind::kInvalid;
  } catch (const std::exception &) {
    return false;
  }
}
