// The plugin's own failures: one type, derived from std::exception so that the handler
// of Analyze takes it like every other failure of a stage, carrying what failed for a
// test or a debugger. The stage that raises it has written its log line first, where it
// has one. A stage fails only this way (or, converting a stored time, with the standard
// conversion errors of ParseDecimalTime); what intake and the rules decide about an event
// is a Decision (decision.h), not a failure. CONTRIBUTING.md says the rule for each layer.
#pragma once

#include <exception>

namespace abnormal_login {

class PluginFailure : public std::exception {
 public:
  // `what` is a static text naming the failed step, e.g. "connect".
  explicit PluginFailure(const char *what) noexcept : what_(what) {}
  const char *what() const noexcept override { return what_; }

 private:
  const char *what_;
};

}  // namespace abnormal_login
