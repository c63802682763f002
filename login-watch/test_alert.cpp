/*
 * Builds one made-up alert and pushes the same object through the journal, standard output, the
 * hook and sendmail in turn. Later channels are tried even after one fails; a shared flag collects
 * the failures and becomes the exit status. Nothing is queued or retried here.
 */
#include "test_alert.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "alert_journal.h"
#include "exit_status.h"
#include "hook_runner.h"
#include "mail_queue.h"

namespace login_watch {

OutboxAlert MakeTestAlert(int64_t now) {
  OutboxAlert alert;
  alert.id = NewAlertId();
  Json::Value args(Json::objectValue);
  args["user"] = "test-alert";
  args["uid"] = "0";
  args["ip"] = "192.0.2.1";
  args["protocol"] = "SSH";
  args["timestamp"] = std::to_string(now);
  alert.alert["label"] = "AbnormalLogin";
  alert.alert["args"] = args;
  alert.alert["test"] = true;
  return alert;
}

int SendTestAlert(const CommandLine &command, const std::function<void(const std::string &)> &say) {
  const OutboxAlert alert = MakeTestAlert(static_cast<int64_t>(time(nullptr)));
  bool all = true;
  // An empty `failure` means delivered, so the calls below pass either nothing or an error's text;
  // a single failure settles the exit status, whatever the later channels give.
  const auto report = [&](const std::string &channel, const std::string &failure) {
    say("test alert " + alert.id + ": " + channel + ": " +
        (failure.empty() ? "delivered" : "not delivered: " + failure));
    all = all && failure.empty();
  };
  // The result is 0 or a negative errno; -ENOENT and -ECONNREFUSED leave `all` untouched, so a
  // host without journald can still exit with success.
  const int journal = SendAlertToJournal(alert);
  if (journal == -ENOENT || journal == -ECONNREFUSED) {
    // As the watcher takes it: with no journald there is no journal to deliver to.
    say("test alert " + alert.id + ": journal: none (no journald runs)");
  } else {
    report("journal", journal == 0 ? "" : std::strerror(-journal));
  }
  if (command.json) {
    const std::string line = AlertJsonLine(alert) + "\n";
    // The flush is part of the check: fputs may only fill stdio's buffer, and a write error would
    // then show up after the delivery was reported.
    const bool written = std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    report("standard output (--json)", written ? "" : std::strerror(errno));
  }
  const std::atomic<bool> never{false};
  if (!command.on_alert.empty()) {
    const HookOutcome outcome = RunHook(command.on_alert, AlertJsonLine(alert) + "\n",
                                        std::chrono::seconds(command.hook_timeout_seconds), never);
    report("hook " + command.on_alert, outcome.delivered ? "" : outcome.failure);
  }
  if (!command.mail_to.empty()) {
    MailSettings settings;
    settings.sendmail = command.sendmail;
    settings.history.clear();
    const std::string message =
        ComposeMail(settings, alert.id, alert.alert, false, true, command.mail_to);
    report("mail to " + command.mail_to, RunSendmail(settings, command.mail_to, message, never));
  }
  return all ? kExitSuccess : kExitFailure;
}

}  // namespace login_watch
