// The weekly digest of the ledger (LOGIN_WATCH_DIGEST=weekly): login-watch-mail --digest,
// started once a week by abnormal-login-digest.timer, mails the week's summary, its alerts
// with their reasons and the page of the week's ledger (digest_message.h) to one address,
// as the watcher's user, through the system's sendmail.
//
// A week runs from Monday 00:00 to the next Monday 00:00 in the server's zone (the timer's
// OnCalendar=weekly); a run mails the weeks that are over and not yet mailed. The state
// directory's file "digest.sent" holds the first day of the last week mailed
// ("YYYY-MM-DD\n"), written as a new file, synced, renamed over the name and the
// directory synced, once sendmail took the mail:
//   - a second run (a restart, a rerun, the timer's catch-up after a boot) mails nothing
//     again, and twice only when it dies between sendmail's success and the mark's sync;
//   - a failed sendmail leaves the mark as it was: the next run mails that week again;
//   - after a pause (the machine off, sendmail failing for weeks) the weeks since the mark
//     are mailed, oldest first, at most kDigestCatchUpWeeks of them (the latest);
//   - without a mark (the first run), the week that ended last.
// A missing or empty ledger (no login yet) gives a digest that says there were no logins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail_queue.h"

namespace login_watch {

inline constexpr char kDigestMark[] = "digest.sent";
inline constexpr int kDigestCatchUpWeeks = 4;

// One week, [start, end) in Unix seconds, and its first day ("YYYY-MM-DD", the server's
// zone).
struct DigestWeek {
  int64_t start = 0;
  int64_t end = 0;
  std::string name;
};

// The week that holds `time`.
DigestWeek WeekOf(int64_t time);

// The weeks to mail at `now`, oldest first: those over and after the week whose first day
// `last_sent` names (empty or no such date: the week that ended last only), at most
// kDigestCatchUpWeeks.
std::vector<DigestWeek> WeeksDue(const std::string &last_sent, int64_t now);

// The mark of the state directory `state_dir`: the first day of the last week mailed, or
// empty when there is none. Raises StateError (a mark that is no regular file of ours).
std::string ReadDigestMark(const std::string &state_dir);

// Sets the mark to `week` (atomically, synced). Raises StateError.
void WriteDigestMark(const std::string &state_dir, const std::string &week);

// The digest's mail of `week` from the ledger of settings.state_dir, dated `now`. Raises
// ledger_page::LedgerPageError when the ledger is there but cannot be read.
std::string ComposeDigest(const MailSettings &settings, const DigestWeek &week,
                          const std::string &to, int64_t now);

// What a run did.
struct DigestRun {
  size_t sent = 0;      // weeks mailed
  std::string failure;  // why the next week was not mailed; empty when every due one was
};

// Mails each week due at `now` (WeeksDue of the mark) to `to`, oldest first, the mark set
// after each; stops at the first failure (sendmail's, or a ledger that cannot be read) or
// when `cancel` becomes true. Says each mail and each failure through `say`. Raises
// StateError when the mark cannot be read or written.
DigestRun SendDigests(const MailSettings &settings, const std::string &to, int64_t now,
                      const std::function<void(const std::string &)> &say,
                      const std::atomic<bool> &cancel);

}  // namespace login_watch
