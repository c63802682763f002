/*
 * Counts refused entries and turns them into one summary line per interval. Count adds an entry
 * and then tries Flush, which holds the line back until the interval is over or the caller forces
 * it; saying a line resets the count and the example.
 */
#include "forgery_report.h"

#include <utility>

namespace login_watch {

ForgeryReport ForgeryReport::Forged(const std::string &sender) {
  const std::string why = " refused (not written by the daemon's unit as " + sender + ")";
  return ForgeryReport("forged login entry" + why, "forged login entries" + why);
}

ForgeryReport ForgeryReport::Unreadable(const std::string &sender) {
  const std::string why = " skipped (written by the daemon's unit as " + sender +
                          ", but not in a form that can be read)";
  return ForgeryReport("unreadable login entry" + why, "unreadable login entries" + why);
}

ForgeryReport::ForgeryReport(std::string one, std::string many)
    : one_(std::move(one)), many_(std::move(many)) {}

std::optional<std::string> ForgeryReport::Count(const std::string &description,
                                                Clock::time_point now) {
  ++unsaid_;
  // Keeps the first description since the last line. With entries at 0, 10, 20 and 60 seconds, the
  // first is said at once, and the line at 60 counts three with the one from 10 as its example.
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
