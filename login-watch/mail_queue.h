// The mail queue between the watcher and the mail sender, in the state directory. The
// watcher's sandbox cannot run the system's sendmail (its set-id helpers gain nothing
// under NoNewPrivileges, its spool is read-only there), so its channel "mail" ends at the
// queue: the alert is written there and synced, and the outbox records it as delivered.
// login-watch-mail, started by abnormal-login-mail.path when the queue holds a file, runs
// outside that sandbox as the same user and hands each queued mail to sendmail.
//
//   mail/<id>        a mail to send: {"id","alert","backlog","test","to"}, written as
//                    mail/.<id>.new, synced, renamed, the directory synced
//   mail.sent/<id>   the mark of a mail sendmail took, made (and its directory synced)
//                    before mail/<id> is removed; kept kMarkDays days
//   mail.rejected/   queue files that are no mail of ours, moved aside and named
//
// What it guarantees: each alert is mailed at least once, and twice only when the sender
// dies between sendmail's success and the mark's sync (a window of one directory sync);
// a restart of the watcher does not queue an alert again once it is queued or sent (the
// file or its mark is there, by its id). A failed sendmail is tried again after a growing
// wait, the later mails waiting behind it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "outbox.h"

namespace login_watch {

inline constexpr char kMailQueue[] = "mail";
inline constexpr char kMailSent[] = "mail.sent";
inline constexpr char kMailRejected[] = "mail.rejected";
inline constexpr int kMarkDays = 30;
inline constexpr std::chrono::seconds kMailFirstRetry{2};
inline constexpr std::chrono::seconds kMailLongestRetry{300};

// Queues the mail of `alert` to `to` in the state directory `state_dir` (its mail/ and
// mail.sent/ made when missing, mode 0700); nothing when mail/<id> or its mark exists
// already. Raises StateError.
void QueueMail(const std::string &state_dir, const OutboxAlert &alert, const std::string &to,
               bool test = false);

// How the sender sends.
struct MailSettings {
  std::string state_dir = "/var/lib/abnormal-login-watch";
  std::string sendmail = "/usr/sbin/sendmail";  // run as: sendmail -oi -odi -- ADDRESS
  std::string history;  // the plugin's history, read-only, for the known sources; empty: none
  std::chrono::milliseconds timeout{60000};  // of one sendmail run
  std::string host;                          // the mails' server name; empty: gethostname
  // The wait after a failed sendmail, doubled after each further failure up to the last.
  std::chrono::milliseconds first_retry{kMailFirstRetry};
  std::chrono::milliseconds longest_retry{kMailLongestRetry};
};

// The mail of a queued record: its facts gathered (host, now, the known sources from the
// history) and the whole message. Raises nothing but std::bad_alloc.
std::string ComposeMail(const MailSettings &settings, const std::string &id,
                        const Json::Value &alert, bool backlog, bool test, const std::string &to);

// Runs sendmail once with `message`: gives "" when it took the message, else why not.
std::string RunSendmail(const MailSettings &settings, const std::string &to,
                        const std::string &message, const std::atomic<bool> &cancel);

// What one pass over the queue did.
struct MailPass {
  size_t sent = 0;
  size_t failed = 0;    // left in the queue for the next pass
  size_t waiting = 0;   // temporary files of a queueing in progress (younger than 60 s)
  std::string failure;  // the first failure's reason
};

// Sends each queued mail once, oldest first, stopping at the first failure (the later
// mails wait behind it) or when `cancel` becomes true; removes what a mark says is sent,
// moves aside what is no mail, removes marks older than kMarkDays. Says each send and
// each problem through `say`. Raises StateError when the queue cannot be read.
MailPass SendQueueOnce(const MailSettings &settings,
                       const std::function<void(const std::string &)> &say,
                       const std::atomic<bool> &cancel);

// Passes until the queue is empty or `cancel`, waiting settings.first_retry after a
// failure, doubled after each further one up to settings.longest_retry. Gives true when the queue
// was emptied. Raises StateError.
bool SendUntilEmpty(const MailSettings &settings,
                    const std::function<void(const std::string &)> &say,
                    const std::atomic<bool> &cancel);

}  // namespace login_watch
