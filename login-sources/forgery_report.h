// The report of refused entries: login texts that their daemon did not write (forgeries),
// or that it wrote in a form that cannot be read, of the sources that trust one sender.
// Said at most once a minute, so that a user who floods the journal with forgeries cannot
// flood the watcher's own output.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace login_watch {

class ForgeryReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{60};

  // The report of the forgeries of the sources whose entries `sender` writes (their
  // TrustedSender): "N forged login entries refused (not written by the daemon's unit as
  // root), e.g. ...".
  static ForgeryReport Forged(const std::string &sender);
  // The report of the entries that `sender` wrote in a form that cannot be read:
  // "N unreadable login entries skipped (written by the daemon's unit as root, but not in
  // a form that can be read), e.g. ...".
  static ForgeryReport Unreadable(const std::string &sender);
  // A report of other refused entries: "<count> <one> or <many>, e.g. ...".
  ForgeryReport(std::string one, std::string many);

  // Counts a forgery described by `description` (DescribeForgery) at `now`; gives the line
  // to say when a minute has passed since the last one said (the first is said at once).
  std::optional<std::string> Count(const std::string &description, Clock::time_point now);
  // The line for forgeries counted but not yet said, if any (at `now` when a minute has
  // passed, or at the end of the run with `force`).
  std::optional<std::string> Flush(Clock::time_point now, bool force);

 private:
  std::string one_;
  std::string many_;
  unsigned long long unsaid_ = 0;
  std::string example_;
  std::optional<Clock::time_point> last_said_;
};

}  // namespace login_watch
