#include "forgery_report.h"

namespace login_watch {

std::optional<std::string> ForgeryReport::Count(const std::string &description,
                                                Clock::time_point now) {
  ++unsaid_;
  if (example_.empty()) example_ = description;
  return Flush(now, false);
}

std::optional<std::string> ForgeryReport::Flush(Clock::time_point now, bool force) {
  if (unsaid_ == 0) return std::nullopt;
  if (!force && last_said_ && now - *last_said_ < kInterval) return std::nullopt;
  std::string line =
      std::to_string(unsaid_) +
      (unsaid_ == 1 ? " forged login entry refused" : " forged login entries refused") +
      " (not written by the daemon's unit as root), e.g. " + example_;
  unsaid_ = 0;
  example_.clear();
  last_said_ = now;
  return line;
}

}  // namespace login_watch
