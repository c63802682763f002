#include "forgery_report.h"

#include <utility>

namespace login_watch {

ForgeryReport::ForgeryReport()
    : ForgeryReport("forged login entry refused (not written by the daemon's unit as root)",
                    "forged login entries refused (not written by the daemon's unit as root)") {}

ForgeryReport::ForgeryReport(std::string one, std::string many)
    : one_(std::move(one)), many_(std::move(many)) {}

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
      std::to_string(unsaid_) + " " + (unsaid_ == 1 ? one_ : many_) + ", e.g. " + example_;
  unsaid_ = 0;
  example_.clear();
  last_said_ = now;
  return line;
}

}  // namespace login_watch
