#include "watcher.h"

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "alert_journal.h"
#include "cursor_file.h"
#include "login_sources.h"

namespace login_watch {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Watcher::Watcher(WatchParts parts)
    : parts_(std::move(parts)), logins_(parts_.command.sources, parts_.say) {
  inline_channels_ = kChannelJournal | (parts_.command.json ? kChannelJson : 0u);
  if (sd_watchdog_enabled(0, &watchdog_usec_) <= 0) watchdog_usec_ = 0;
  stored_at_ = watchdog_at_ = redelivered_at_ = Clock::now();
}

void Watcher::Run() {
  RedeliverPending(true);
  for (;;) {
    Tick();
    if (parts_.stop) break;
    const auto entry = parts_.journal.Next();
    if (entry) {
      HandleEntry(*entry);
      StoreCursorIfDue(false);
      continue;
    }
    StoreCursorIfDue(true);
    if (parts_.command.until_idle) break;
    auto wait = kLongestWait;
    if (watchdog_usec_ > 0) {
      wait = std::min(wait, std::chrono::milliseconds(watchdog_usec_ / 3000 + 1));
    }
    parts_.journal.Wait(wait);
  }
  StoreCursorIfDue(true);
  logins_.Flush(true);
  counts_.forged = logins_.Forged();
  counts_.unknown_accounts = logins_.UnknownAccounts();
}

// The periodic duties: the watchdog, the report of forgeries, deliveries to retry.
void Watcher::Tick() {
  const auto now = Clock::now();
  if (watchdog_usec_ > 0 && now - watchdog_at_ >= std::chrono::microseconds(watchdog_usec_ / 2)) {
    sd_notify(0, "WATCHDOG=1");
    watchdog_at_ = now;
  }
  logins_.Flush(false);
  if (now - redelivered_at_ >= std::chrono::seconds(30)) {
    redelivered_at_ = now;
    RedeliverPending(false);
  }
}

void Watcher::HandleEntry(const JournalEntry &entry) {
  ++counts_.entries;
  cursor_ = parts_.journal.Cursor();
  ++since_stored_;
  if (const auto login = logins_.Take(entry)) {
    AnalyzeLogin(login->login, login->uid, entry.realtime_usec < parts_.start_usec);
  }
}

void Watcher::AnalyzeLogin(const Login &login, const std::string &uid, bool backlog) {
  const Json::Value event = LoginEvent(login, uid);
  Json::Value result;  // fresh for every call
  ++counts_.analysed;
  try {
    parts_.analyze(event, result);
  } catch (const std::exception &error) {
    ++counts_.raised;
    parts_.say(std::string("Analyze raised an exception: ") + error.what());
  } catch (...) {
    ++counts_.raised;
    parts_.say("Analyze raised an exception of a type that is not std::exception");
  }
  if (result.isNull()) return;
  std::vector<Json::Value> alerts;
  if (result.isArray()) {
    for (const Json::Value &alert : result) alerts.push_back(alert);
  } else {
    alerts.push_back(result);
  }
  std::vector<OutboxAlert> stored;
  for (const Json::Value &alert : alerts) stored.push_back(parts_.outbox.Add(alert, backlog));
  counts_.alerts += stored.size();
  StoreCursorIfDue(true);  // the alerts are safe: the cursor may pass their entry
  for (const OutboxAlert &alert : stored) Deliver(alert, true);
}

// Delivers to the journal and standard output now, and queues for the hook when asked.
void Watcher::Deliver(const OutboxAlert &alert, bool queue_hook) {
  unsigned done = alert.delivered & inline_channels_;
  if (!(done & kChannelJournal)) {
    const int status = SendAlertToJournal(alert);
    if (status == 0) {
      done |= kChannelJournal;
    } else if (status == -ENOENT || status == -ECONNREFUSED) {
      // No journald runs (a container without one, a test): nothing to deliver to.
      done |= kChannelJournal;
      if (!journal_missing_said_) {
        parts_.say("no journal to send alerts to; they go to the other channels only");
        journal_missing_said_ = true;
      }
    } else {
      parts_.say(std::string("cannot send an alert to the journal: ") + std::strerror(-status) +
                 "; it stays in the outbox");
    }
  }
  if ((inline_channels_ & kChannelJson) && !(done & kChannelJson)) {
    const std::string line = AlertJsonLine(alert) + "\n";
    if (std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) {
      done |= kChannelJson;
    } else {
      std::clearerr(stdout);
      parts_.say("cannot write an alert to standard output; it stays in the outbox");
    }
  }
  const unsigned newly = done & ~alert.delivered;
  if (newly != 0) parts_.outbox.MarkDelivered(alert.id, newly);
  if (queue_hook && parts_.hook != nullptr && !(alert.delivered & kChannelHook)) {
    parts_.hook->Enqueue(alert);
  }
}

// The alerts of the outbox that a channel has not taken yet: to the journal and standard
// output again now; to the hook's queue only `at_start` (the hook's thread keeps what it
// was given until it is delivered). At the start an alert may already be in the journal,
// sent by a run that ended before it could mark the delivery: it is not sent twice.
void Watcher::RedeliverPending(bool at_start) {
  for (OutboxAlert alert : parts_.outbox.Pending()) {
    if (at_start && !(alert.delivered & kChannelJournal) && AlertInJournal(alert.id)) {
      parts_.outbox.MarkDelivered(alert.id, kChannelJournal);
      alert.delivered |= kChannelJournal;
    }
    if ((alert.delivered & inline_channels_) != inline_channels_ || at_start) {
      Deliver(alert, at_start);
    }
  }
}

void Watcher::StoreCursorIfDue(bool now) {
  if (cursor_.empty() || cursor_ == stored_cursor_) return;
  if (!now && since_stored_ < kCursorEvery && Clock::now() - stored_at_ < kCursorInterval) return;
  StoreCursor(parts_.command.state_dir, cursor_);
  stored_cursor_ = cursor_;
  since_stored_ = 0;
  stored_at_ = Clock::now();
}

}  // namespace login_watch
