#include "watcher.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <system_error>

#include "abnormal_login.h"
#include "alert_journal.h"
#include "cursor_file.h"
#include "decision_words.h"
#include "event_intake.h"
#include "geo/local_address.h"
#include "login_sources.h"
#include "mail_queue.h"
#include "read_only_history.h"
#include "reason_check.h"
#include "state_error.h"
#include "time_text.h"

namespace login_watch {
namespace {

using Clock = std::chrono::steady_clock;

// `text` with every byte that is no printable ASCII as \xNN, for a line that names what
// an entry holds (a user name with a NUL byte or a control character among them).
std::string Printable(const std::string &text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte < 0x7f && byte != '\\') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string SecondsText(std::chrono::milliseconds wait) {
  return std::to_string(std::max<long long>(1, wait.count() / 1000)) + " s";
}

std::string CountText(unsigned long long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The country that an alert object carries: the plugin's lookup's answer.
std::string AlertCountry(const Json::Value &alert) {
  if (!alert.isObject()) return std::string();
  const Json::Value &args = alert["args"];
  if (!args.isObject() || !args["country_code"].isString()) return std::string();
  return args["country_code"].asString();
}

// The first alert of Analyze's result, or null.
const Json::Value &FirstAlert(const Json::Value &result) {
  static const Json::Value kNone;
  if (result.isArray()) return result.empty() ? kNone : result[0];
  return result;
}

}  // namespace

void LastFailure::Note(const std::string &line, uint64_t usec) {
  const std::lock_guard<std::mutex> lock(mutex_);
  line_ = line;
  usec_ = usec;
}

std::pair<std::string, uint64_t> LastFailure::Get() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {line_, usec_};
}

Watcher::Watcher(WatchParts parts)
    : parts_(std::move(parts)),
      history_(parts_.command.history),
      logins_(parts_.command.sources, parts_.say) {
  inline_channels_ = kChannelJournal | (parts_.command.json ? kChannelJson : 0u) |
                     (parts_.command.mail_to.empty() ? 0u : kChannelMail);
  if (sd_watchdog_enabled(0, &watchdog_usec_) <= 0) watchdog_usec_ = 0;
  stored_at_ = watchdog_at_ = redelivered_at_ = ticked_at_ = Clock::now();
}

void Watcher::KeepLedger(ledger::Ledger *ledger) {
  ledger_ = ledger;
  try {
    ledger_position_ = ledger->Position();
  } catch (const ledger::LedgerError &error) {
    throw StateError(error.what());
  }
  ledger_position_usec_ = CursorRealtime(ledger_position_);
}

void Watcher::Run() {
  LoadTodayCounts();
  RedeliverPending(true);
  WriteStatus(true);
  for (;;) {
    Tick();
    if (parts_.stop) break;
    if (waiting_) {
      if (Clock::now() >= waiting_->next_try) {
        TryWaitingAgain();
      } else {
        SleepUntilRetry();
      }
      continue;
    }
    if (parts_.journal.Next(entry_)) {
      HandleEntry(entry_);
      StoreCursorIfDue(false);
      continue;
    }
    if (learning_) EndLearning();
    StoreCursorIfDue(true);  // the journal stands where it stood: on the last entry read
    if (parts_.command.until_idle) break;
    auto wait = kLongestWait;
    if (watchdog_usec_ > 0) {
      wait = std::min(wait, std::chrono::milliseconds(watchdog_usec_ / 3000 + 1));
    }
    parts_.journal.Wait(wait);
  }
  if (waiting_) {
    parts_.say("stopping while " + Describe(*waiting_, waiting_->entry) +
               " waits: the next start tries it again, from the position before it");
    for (const OutboxAlert &alert : waiting_->unkept) {
      if (alert.id.empty()) continue;
      parts_.say(
          "the alert " + alert.id + " (" + AlertMessage(alert.alert) + ") " +
          (alert.delivered & kChannelJournal ? "is in the journal only" : "was delivered nowhere") +
          ": the outbox did not take it");
    }
  }
  TakeCursor();  // the journal has not moved since the last entry it gave
  // The rows of entries after the position are dropped: the next start analyses those
  // entries again and makes them again.
  const bool ledger_written = FlushLedger();
  if (!ledger_written) {
    parts_.say("the position is not stored past the logins whose ledger rows are not written");
  } else if (learning_) {
    parts_.say("stopping while learning from the journal's past (" +
               CountText(counts_.learned, "login", "logins") +
               " so far): the next start learns again from the oldest entry");
  } else if (!cursor_.empty() && cursor_ != stored_cursor_) {
    StoreCursor(parts_.command.state_dir, cursor_);  // a raise ends the run with its reason
    stored_cursor_ = cursor_;
  }
  logins_.Flush(true);
  WriteStatus(true, true);
  counts_.forged = logins_.Forged();
  counts_.unknown_accounts = logins_.UnknownAccounts();
  counts_.unreadable = logins_.Unreadable();
}

// The periodic duties: the watchdog, the report of forgeries, deliveries to retry.
void Watcher::Tick() {
  const auto now = ticked_at_ = Clock::now();
  PingWatchdogIfDue();
  logins_.Flush(false);
  if (now - redelivered_at_ >= std::chrono::seconds(30)) {
    redelivered_at_ = now;
    RedeliverPending(false);
  }
  WriteStatus(false);
}

void Watcher::PingWatchdogIfDue() {
  if (watchdog_usec_ == 0) return;
  const auto now = Clock::now();
  if (now - watchdog_at_ >= std::chrono::microseconds(watchdog_usec_ / 2)) {
    sd_notify(0, "WATCHDOG=1");
    watchdog_at_ = now;
  }
}

void Watcher::SetStatus(const std::string &text) {
  if (text == status_) return;
  status_ = text;
  sd_notify(0, ("STATUS=" + text).c_str());
}

void Watcher::EntryWork::Reset(bool is_backlog) {
  stage = Stage::kAccount;
  login.reset();
  backlog = is_backlog;
  unkept.clear();
  alerts = 0;
  row.reset();
  row_before.reset();
  country_unsettled = false;
  front_in_ledger = false;
  front_sent = false;
  recorded = false;
  attempts = 0;
  failure.clear();
  since_usec = 0;
  retry = std::chrono::milliseconds(0);
  next_try = said_at = Clock::time_point();
}

void Watcher::HandleEntry(const JournalEntry &entry) {
  ++counts_.entries;
  cursor_on_journal_ = false;  // the journal has moved past the last entry finished
  work_.Reset(entry.realtime_usec < parts_.start_usec);
  // An entry up to the ledger's position, analysed again after a restart, has its row.
  if (!ledger_position_.empty()) {
    if (entry.realtime_usec > ledger_position_usec_) {
      ledger_position_.clear();
    } else {
      work_.recorded = true;
      if (parts_.journal.Cursor() == ledger_position_) ledger_position_.clear();
    }
  }
  if (Advance(work_, entry)) {
    Finish(work_);
  } else {
    waiting_ = std::move(work_);
    waiting_->entry = entry;
  }
}

bool Watcher::Advance(EntryWork &work, const JournalEntry &entry) {
  if (work.stage == Stage::kAccount) {
    try {
      work.login = logins_.Take(entry);
    } catch (const std::system_error &error) {
      return Failed(work, entry,
                    std::string("its account could not be looked up: ") + error.what());
    }
    if (!work.login) return true;  // no login, a forgery or an unknown account
    const Json::Value &event = event_.Fill(work.login->login, work.login->uid);
    if (const auto refusal = IntakeRefusal(event, work.intake)) {
      ++counts_.refused;
      parts_.say(Describe(work, entry) + " is skipped: the plugin's intake refuses its event (" +
                 *refusal + ")");
      return true;
    }
    work.stage = Stage::kAnalysis;
  }
  if (work.stage == Stage::kAnalysis) {
    // What the history knows of the user before Analyze records the login: the alerts'
    // reasons come from it (reason_check.h).
    std::optional<alert_reason::KnownSources> before;
    std::string unread = "no history is read (--history)";
    if (!parts_.command.history.empty()) {
      // While there is no history yet (the plugin makes it at its first login), a login
      // costs one stat, not a failed open and its raise. That stat also tells the row of
      // the login before, analysed while there was none, whether the plugin's country of
      // it can be read now (SettleRow).
      struct stat file {};
      if (history_missing_ && stat(parts_.command.history.c_str(), &file) != 0 && errno == ENOENT) {
        SettleRow(false);
        unread = unread_;
      } else {
        SettleRow(true);
        try {
          before = history_.Read(work.intake);
          history_missing_ = false;
        } catch (const alert_reason::ReadError &error) {
          unread = unread_ = error.what();
          history_missing_ = lstat(parts_.command.history.c_str(), &file) != 0 && errno == ENOENT;
        }
      }
      // No history yet (the first login of all): it knew nothing, for the ledger's
      // decision; an alert's reason stays unavailable.
      if (!before && history_missing_ && ledger_ != nullptr) {
        before.emplace();
        before->uid = work.intake.uid;
        before->ip = work.intake.ip;
        before->token = work.intake.token;
      }
    }
    Json::Value result;  // fresh for every call
    bool analysed = false;
    std::string failure = "Analyze gave false";
    try {
      analysed = parts_.analyze(event_.Event(), result);
      if (!analysed) ++counts_.returned_false;
    } catch (const std::exception &error) {
      ++counts_.raised;
      failure = std::string("Analyze raised an exception: ") + error.what();
    } catch (...) {
      ++counts_.raised;
      failure = "Analyze raised an exception of a type that is not std::exception";
    }
    if (!analysed) return Failed(work, entry, failure);
    ++counts_.analysed;
    if (learning_ && work.backlog) {
      // A login of the past: learned; its alerts go nowhere, counted.
      ++counts_.learned;
      learned_users_.insert(work.login->login.user);
      if (learned_first_usec_ == 0) learned_first_usec_ = entry.realtime_usec;
      learned_last_usec_ = entry.realtime_usec;
      counts_.learned_alerts += result.isArray() ? result.size() : (result.isNull() ? 0u : 1u);
      MakeLedgerRow(work, entry, before, result);
      work.alerts = 0;
      work.stage = Stage::kOutbox;
      return true;
    }
    ++file_status_.analysed_today;
    status_changed_ = true;
    if (result.isArray()) {
      for (const Json::Value &alert : result)
        work.unkept.push_back({std::string(), alert, work.backlog, 0, std::string(), 0});
    } else if (!result.isNull()) {
      work.unkept.push_back({std::string(), result, work.backlog, 0, std::string(), 0});
    }
    // Each alert's reason, from what the history held of the user before, counted now,
    // and for a backlog alert how long after its login it came.
    if (before && !work.unkept.empty()) {
      try {
        history_.Count(*before);
      } catch (const alert_reason::ReadError &error) {
        before.reset();
        unread = error.what();
      }
    }
    const uint64_t now_usec = RealtimeNowUsec();
    // (at least 1 s: a backlog login is older than the start, the alert later still)
    const uint64_t late_seconds =
        !work.backlog ? 0
                      : std::max<uint64_t>(1, now_usec > entry.realtime_usec
                                                  ? (now_usec - entry.realtime_usec) / 1000000
                                                  : 0);
    for (OutboxAlert &alert : work.unkept) {
      alert.reason = alert_reason::AlertReason(before, event_.Event(), alert.alert);
      alert.late_seconds = late_seconds;
      // Said for the first such alert, then when the failure changes or once a minute.
      const auto now = Clock::now();
      if (!before && (unread != unread_said_ || now - unread_said_at_ >= kWaitSaidEvery)) {
        parts_.say("the reason of the alert for " + Describe(work, entry) +
                   " is unavailable: " + unread);
        unread_said_ = unread;
        unread_said_at_ = now;
      }
    }
    work.alerts = work.unkept.size();
    MakeLedgerRow(work, entry, before, result);
    work.stage = Stage::kOutbox;
  }
  return KeepAlerts(work, entry);
}

// Each alert in turn: an id, the journal with it, then the outbox, which keeps it until
// every channel took it; the other channels once it is kept.
bool Watcher::KeepAlerts(EntryWork &work, const JournalEntry &entry) {
  while (!work.unkept.empty()) {
    OutboxAlert &alert = work.unkept.front();
    if (alert.id.empty()) {
      try {
        alert.id = NewAlertId();
      } catch (const StateError &error) {
        return Failed(work, entry,
                      std::string("its alert could not be given an id: ") + error.what());
      }
    }
    if (!work.front_in_ledger) {
      // The alert's row first, with the rows before it and the entry's position: no alert
      // is in the journal or the outbox without its row.
      if (ledger_ != nullptr && work.row) {
        if (unsettled_) SettleRow(!StillNoHistory());  // (settled before its Analyze)
        ledger::LedgerRow row = *work.row;
        row.decision = alert_reason::DecisionName(abnormal_login::DecisionKind::kAlert);
        row.reason = alert.reason;
        row.country = AlertCountry(alert.alert);
        row.alert_id = alert.id;
        ledger_rows_.push_back(std::move(row));
        try {
          ledger_->Append(ledger_rows_, parts_.journal.Cursor());
        } catch (const ledger::LedgerError &error) {
          ledger_rows_.pop_back();
          // The alert is not held up by its row: it goes to the journal now, as when the
          // outbox fails, and to the outbox once its row is written (a crash meanwhile
          // leaves it in the journal without its row).
          if (!work.front_sent) {
            alert.delivered = SendToJournal(alert);
            work.front_sent = true;
          }
          return Failed(work, entry,
                        std::string("the outbox cannot take its alert (kept in memory until it "
                                    "can): cannot write its ledger row, which comes first: ") +
                            error.what());
        }
        ledger_rows_.clear();
        rows_at_cursor_ = 0;
      }
      work.front_in_ledger = true;
      if (!work.front_sent) {
        alert.delivered = SendToJournal(alert);
        work.front_sent = true;
      }
    }
    OutboxAlert kept;
    try {
      kept =
          parts_.outbox.Add(alert.id, alert.alert, alert.backlog, alert.reason, alert.late_seconds);
    } catch (const StateError &error) {
      return Failed(work, entry,
                    std::string("the outbox cannot take its alert (kept in memory until "
                                "it can): ") +
                        error.what());
    }
    const unsigned taken = alert.delivered;
    work.unkept.erase(work.unkept.begin());
    work.front_in_ledger = false;
    work.front_sent = false;
    ++counts_.alerts;
    ++file_status_.alerts_today;
    status_changed_ = true;
    Deliver(kept, true, taken);
  }
  return true;
}

bool Watcher::Failed(EntryWork &work, const JournalEntry &entry, const std::string &reason) {
  const auto now = Clock::now();
  ++work.attempts;
  work.failure = reason;
  if (work.attempts == 1) {
    work.since_usec = RealtimeNowUsec();
    work.retry = kRetryFirst;
    parts_.say(Describe(work, entry) + " waits: " + reason + "; tried again in " +
               SecondsText(work.retry) + ", the later entries wait behind it");
    work.said_at = now;
  } else {
    work.retry = std::min(work.retry * 2, kRetryLongest);
    if (now - work.said_at >= kWaitSaidEvery) {
      parts_.say(Describe(work, entry) + " still waits, since " + UtcText(work.since_usec) + " (" +
                 std::to_string(work.attempts) + " tries): " + reason + "; tried again in " +
                 SecondsText(work.retry));
      work.said_at = now;
    }
  }
  work.next_try = now + work.retry;
  SetStatus("1 login waits since " + UtcText(work.since_usec) + " (" +
            std::to_string(work.attempts) + (work.attempts == 1 ? " try" : " tries") +
            "): " + reason);
  if (work.attempts == 1) {
    WriteStatus(true, false, &work);
  } else {
    status_changed_ = true;  // the tries, on the status file's cadence
  }
  return false;
}

void Watcher::TryWaitingAgain() {
  EntryWork &work = *waiting_;
  if (!Advance(work, work.entry)) return;
  parts_.say(Describe(work, work.entry) + " went through after " + std::to_string(work.attempts) +
             (work.attempts == 1 ? " failed try" : " failed tries") + " since " +
             UtcText(work.since_usec) + "; the watcher goes on in order");
  EntryWork done = std::move(work);
  waiting_.reset();
  Finish(done);
  SetStatus(NormalStatus());
  WriteStatus(true);
}

// The entry is done: the position may pass it, at once when it gave alerts (they are in
// the outbox), else on the cursor's cadence. The journal stands on it (a waiting entry is
// the last one read), so its cursor can be taken while nothing else is read.
void Watcher::Finish(EntryWork &work) {
  if (work.row && work.alerts == 0) {
    if (work.country_unsettled) {
      unsettled_ = UnsettledRow{std::move(*work.row), work.intake, std::move(work.row_before)};
    } else {
      ledger_rows_.push_back(std::move(*work.row));
    }
  }
  cursor_on_journal_ = true;
  ++since_stored_;
  if (work.alerts > 0) StoreCursorIfDue(true);
}

// Waits for the next try of the entry at hand, within the bounds of the journal's wait: a
// signal ends it at once (the handler has no SA_RESTART), the watchdog is never missed.
void Watcher::SleepUntilRetry() {
  auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(waiting_->next_try - Clock::now()) +
      std::chrono::milliseconds(1);
  wait = std::min(wait, kLongestWait);
  if (watchdog_usec_ > 0) {
    wait = std::min(wait, std::chrono::milliseconds(watchdog_usec_ / 3000 + 1));
  }
  if (wait.count() <= 0) return;
  const timespec span{static_cast<time_t>(wait.count() / 1000),
                      static_cast<long>(wait.count() % 1000) * 1000000L};
  nanosleep(&span, nullptr);
}

// "the SSH login of alice (uid 1000) from 203.0.113.9 at 2025-12-17 19:33:20 UTC", or
// for an entry whose login is not taken yet, what its text says.
std::string Watcher::Describe(const EntryWork &work, const JournalEntry &entry) const {
  Login login;
  std::string uid;
  if (work.login) {
    login = work.login->login;
    uid = work.login->uid;
  } else {
    login = JudgeEntry(entry, parts_.command.sources).login;
  }
  std::string text = "the " + login.protocol + " login of " + Printable(login.user);
  if (!uid.empty()) text += " (uid " + Printable(uid) + ")";
  return text + " from " + Printable(login.ip) + " at " + UtcText(entry.realtime_usec);
}

// The journal's channel bit when it took the alert (or no journald runs), else 0.
unsigned Watcher::SendToJournal(const OutboxAlert &alert) {
  const int status = SendAlertToJournal(alert);
  if (status == 0) return kChannelJournal;
  if (status == -ENOENT || status == -ECONNREFUSED) {
    // No journald runs (a container without one, a test): nothing to deliver to.
    if (!journal_missing_said_) {
      parts_.say("no journal to send alerts to; they go to the other channels only");
      journal_missing_said_ = true;
    }
    return kChannelJournal;
  }
  parts_.say(std::string("cannot send an alert to the journal: ") + std::strerror(-status) +
             "; it stays in the outbox");
  return 0;
}

// Delivers to the journal and standard output now, and queues for the hook when asked;
// `taken`: channels that took the alert already, not yet recorded in the outbox.
void Watcher::Deliver(const OutboxAlert &alert, bool queue_hook, unsigned taken) {
  unsigned done = (alert.delivered | taken) & inline_channels_;
  if (!(done & kChannelJournal)) done |= SendToJournal(alert);
  if ((inline_channels_ & kChannelJson) && !(done & kChannelJson)) {
    const std::string line = AlertJsonLine(alert) + "\n";
    if (std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) {
      done |= kChannelJson;
    } else {
      std::clearerr(stdout);
      parts_.say("cannot write an alert to standard output; it stays in the outbox");
    }
  }
  // The mail channel ends at the mail sender's queue, which the sender empties.
  if ((inline_channels_ & kChannelMail) && !(done & kChannelMail)) {
    try {
      QueueMail(parts_.command.state_dir, alert, parts_.command.mail_to);
      done |= kChannelMail;
    } catch (const StateError &error) {
      parts_.say(std::string("cannot queue the alert's mail: ") + error.what() +
                 "; it stays in the outbox");
    }
  }
  const unsigned newly = done & ~alert.delivered;
  if (newly != 0) MarkDelivered(alert.id, newly);
  if (queue_hook && parts_.hook != nullptr && !(alert.delivered & kChannelHook)) {
    parts_.hook->Enqueue(alert);
  }
}

// Records deliveries in the outbox; one that cannot be recorded now is kept and recorded
// again before the alert would be delivered again.
void Watcher::MarkDelivered(const std::string &id, unsigned channels) {
  try {
    parts_.outbox.MarkDelivered(id, channels);
    unmarked_.erase(id);
  } catch (const StateError &error) {
    if (unmarked_.empty()) {
      parts_.say(std::string(error.what()) + "; the delivery is recorded again later");
    }
    unmarked_[id] |= channels;
  }
}

// The alerts of the outbox that a channel has not taken yet: to the journal and standard
// output again now; to the hook's queue only `at_start` (the hook's thread keeps what it
// was given until it is delivered). At the start an alert may already be in the journal,
// sent by a run that ended before it could mark the delivery: it is not sent twice.
void Watcher::RedeliverPending(bool at_start) {
  std::vector<OutboxAlert> pending = parts_.outbox.Pending();
  if (pending.empty()) return;
  std::set<std::string> sent;  // at the start: those the journal holds already
  if (at_start) {
    SetStatus("delivering " + std::to_string(pending.size()) +
              (pending.size() == 1 ? " alert" : " alerts") + " left in the outbox");
    std::vector<std::string> ids;
    for (const OutboxAlert &alert : pending) {
      if (!(alert.delivered & kChannelJournal)) ids.push_back(alert.id);
    }
    sent = AlertsInJournal(ids, [this] { PingWatchdogIfDue(); });
  }
  for (OutboxAlert &alert : pending) {
    if (parts_.stop) break;  // the rest stay in the outbox for the next start
    PingWatchdogIfDue();
    const auto unmarked = unmarked_.find(alert.id);
    if (unmarked != unmarked_.end()) {
      const unsigned channels = unmarked->second;
      MarkDelivered(alert.id, channels);
      alert.delivered |= channels;
    }
    // Found in the journal: recorded with the other channels' deliveries, in one line.
    const unsigned taken = sent.count(alert.id) != 0 ? kChannelJournal : 0u;
    if (((alert.delivered | taken) & inline_channels_) != inline_channels_ || at_start) {
      Deliver(alert, at_start, taken);
    }
  }
  if (at_start) SetStatus(NormalStatus());
}

// The text of the last finished entry's cursor, when the journal still stands on it.
// Raises JournalError.
void Watcher::TakeCursor() {
  if (unsettled_) SettleRow(!StillNoHistory());  // the rows complete, in order, first
  if (!cursor_on_journal_) return;
  cursor_ = parts_.journal.Cursor();
  cursor_on_journal_ = false;
  rows_at_cursor_ = ledger_rows_.size();  // every row so far is of an entry up to it
}

bool Watcher::FlushLedger() {
  if (ledger_ == nullptr || rows_at_cursor_ == 0) return true;
  try {
    if (rows_at_cursor_ == ledger_rows_.size()) {
      ledger_->Append(ledger_rows_, cursor_);
    } else {
      const std::vector<ledger::LedgerRow> rows(
          ledger_rows_.begin(), ledger_rows_.begin() + static_cast<long>(rows_at_cursor_));
      ledger_->Append(rows, cursor_);
    }
  } catch (const ledger::LedgerError &error) {
    if (!ledger_failure_said_) {
      parts_.say(std::string(error.what()) + "; its rows are kept and written again later");
      ledger_failure_said_ = true;
    }
    return false;
  }
  if (ledger_failure_said_) parts_.say("the ledger is written again");
  ledger_failure_said_ = false;
  ledger_rows_.erase(ledger_rows_.begin(),
                     ledger_rows_.begin() + static_cast<long>(rows_at_cursor_));
  rows_at_cursor_ = 0;
  return true;
}

void Watcher::MakeLedgerRow(EntryWork &work, const JournalEntry &,
                            const std::optional<alert_reason::KnownSources> &before,
                            const Json::Value &result) {
  if (ledger_ == nullptr || work.recorded || !work.login) return;
  const Json::Value &event = event_.Event();
  const abnormal_login::LoginEvent &login = work.intake;
  ledger::LedgerRow row;
  row.time = static_cast<int64_t>(login.time);
  row.user = login.user;
  row.uid = login.uid;
  row.address = login.ip;
  row.token = login.token.empty() ? std::string() : alert_reason::ShownToken(login.token);
  row.protocol = work.login->login.protocol;
  row.source = work.login->source;
  const Json::Value &alert = FirstAlert(result);
  if (work.unkept.empty() && !alert.isNull()) {
    // An alert of the past, sent nowhere: its row says what it was, without an id.
    std::optional<alert_reason::KnownSources> known = before;
    if (known) {
      try {
        history_.Count(*known);
      } catch (const alert_reason::ReadError &) {
        known.reset();
      }
    }
    row.decision = alert_reason::DecisionName(abnormal_login::DecisionKind::kAlert);
    row.reason = alert_reason::AlertReason(known, event, alert);
    row.country = AlertCountry(alert);
  } else if (work.unkept.empty()) {
    // The plugin's country of the login, as it recorded it (none for a local address, and
    // none is read without the history).
    bool local = false;
    try {
      local = abnormal_login::IsLocalAddress(login.ip, login.family);
    } catch (const std::exception &) {
      local = false;  // the plugin judged it when it analysed the login
    }
    if (before && before->own_row && !local) {
      row.country = before->own_country;  // the row the plugin refreshed: its country kept
    } else if (!parts_.command.history.empty() && !local && history_missing_) {
      // No history before Analyze: whether Analyze made one (and recorded the login's
      // country in it) is told by the next look at the file, before the next Analyze or
      // before the rows are committed; the country and the words are filled then.
      work.row = std::move(row);
      work.row_before = before;
      work.country_unsettled = true;
      return;
    } else if (!parts_.command.history.empty() && !local) {
      try {
        row.country = history_.SourceCountry(login);
      } catch (const alert_reason::ReadError &) {
        row.country.clear();
      }
    }
    const alert_reason::LoginWords words =
        alert_reason::DescribeUnreported(before, login, row.country);
    row.decision = words.decision;
    row.reason = words.reason;
  }
  work.row = std::move(row);
}

// Whether the history, missing before Analyze, is missing still: then no row of it can be
// read (opening it would fail and raise), which one stat tells.
bool Watcher::StillNoHistory() const {
  struct stat file {};
  return history_missing_ && stat(parts_.command.history.c_str(), &file) != 0 && errno == ENOENT;
}

// The row left unsettled by MakeLedgerRow, after its Analyze and before the next one (or
// before the rows are handed on): the plugin's country of the login from the history when
// `history_there`, else none (a history still missing has none); then the decision's
// words, and the row joins the others in order.
void Watcher::SettleRow(bool history_there) {
  if (!unsettled_) return;
  ledger::LedgerRow &row = unsettled_->row;
  if (history_there) {
    try {
      row.country = history_.SourceCountry(unsettled_->login);
    } catch (const alert_reason::ReadError &) {
      row.country.clear();
    }
  }
  const alert_reason::LoginWords words =
      alert_reason::DescribeUnreported(unsettled_->before, unsettled_->login, row.country);
  row.decision = words.decision;
  row.reason = words.reason;
  ledger_rows_.push_back(std::move(row));
  unsettled_.reset();
}

// Stores the position when due; a store that fails is said (at most every kWaitSaidEvery)
// and tried again on the next occasion: the position lags meanwhile, which costs a few
// entries analysed again after a crash, never an alert.
void Watcher::StoreCursorIfDue(bool now) {
  if (!cursor_on_journal_ && (cursor_.empty() || cursor_ == stored_cursor_) &&
      rows_at_cursor_ == 0) {
    return;
  }
  // The time of the loop's duties, taken before the entry at hand: the cadence's store
  // comes at most one entry late.
  if (!now && since_stored_ < kCursorEvery && ticked_at_ - stored_at_ < kCursorInterval) return;
  TakeCursor();
  // The ledger's rows up to the position first: the position never passes a login whose
  // row is not written.
  const bool ledger_written = FlushLedger();
  if (learning_ || !ledger_written) {
    // While learning the position is stored once the past is learned; the ledger's rows
    // on the cadence all the same.
    stored_at_ = Clock::now();
    since_stored_ = 0;
    return;
  }
  if (cursor_.empty() || cursor_ == stored_cursor_) return;
  try {
    StoreCursor(parts_.command.state_dir, cursor_);
  } catch (const StateError &error) {
    const auto at = Clock::now();
    stored_at_ = at;  // the next try on the cadence, not at the next entry
    since_stored_ = 0;
    if (!store_failure_said_ || at - store_failure_said_at_ >= kWaitSaidEvery) {
      parts_.say(std::string(error.what()) + "; the position is stored again later");
      store_failure_said_ = true;
      store_failure_said_at_ = at;
    }
    return;
  }
  if (store_failure_said_) parts_.say("the position is stored again");
  store_failure_said_ = false;
  stored_cursor_ = cursor_;
  since_stored_ = 0;
  stored_at_ = Clock::now();
}

}  // namespace login_watch

namespace login_watch {

std::string Watcher::NormalStatus() const {
  if (learning_) {
    return "learning from the journal's past: " + CountText(counts_.learned, "login", "logins") +
           " so far";
  }
  const unsigned long long live = counts_.analysed - counts_.learned;
  return "following the journal: " + CountText(live, "login", "logins") + ", " +
         CountText(counts_.alerts, "alert", "alerts") + " since the start";
}

void Watcher::EndLearning() {
  learning_ = false;
  counts_.learned_users = learned_users_.size();
  if (counts_.learned == 0) {
    parts_.say(
        "no login in the journal before the start to learn from; following live logins "
        "(alerts from the first day need a persistent journal, /var/log/journal, that covers "
        "the learning window)");
  } else {
    parts_.say("learned from the journal's past: " + CountText(counts_.learned, "login", "logins") +
               " of " + CountText(counts_.learned_users, "user", "users") + ", " +
               UtcText(learned_first_usec_) + " to " + UtcText(learned_last_usec_) +
               "; the past would have raised " +
               CountText(counts_.learned_alerts, "alert", "alerts") +
               ", sent nowhere (login-replay --journal --backtest --explain shows them); "
               "following live logins");
  }
  StoreCursorIfDue(true);
  WriteStatus(true);
}

void Watcher::LoadTodayCounts() {
  file_status_.day = LocalDay(RealtimeNowUsec());
  std::optional<WatchStatus> before;
  try {
    before = LoadStatus(parts_.command.state_dir);
  } catch (const StateError &error) {
    parts_.say(std::string(error.what()) + "; the status starts afresh");
  }
  if (!before) return;
  if (before->day == file_status_.day) {
    file_status_.analysed_today = before->analysed_today;
    file_status_.alerts_today = before->alerts_today;
  }
  if (!learning_) {
    // What the first start learned stays in the status.
    file_status_.learned_logins = before->learned_logins;
    file_status_.learned_users = before->learned_users;
    file_status_.learned_alerts = before->learned_alerts;
  }
}

void Watcher::WriteStatus(bool now, bool stopped) {
  WriteStatus(now, stopped, waiting_ ? &*waiting_ : nullptr);
}

void Watcher::WriteStatus(bool now, bool stopped, const EntryWork *wait) {
  const auto at = Clock::now();
  if (!now) {
    if (at - status_written_at_ < kStatusEvery) return;
    // The hook's thread changes the outbox and its failure without a word to the loop.
    const bool hook_changed =
        hook_failures_ != nullptr && hook_failures_->Get().second != file_status_.hook_failure_usec;
    if (!status_changed_ && !hook_changed && parts_.outbox.PendingCount() == file_status_.pending) {
      status_written_at_ = at;  // looked at again after kStatusEvery
      return;
    }
  }
  const uint64_t usec = RealtimeNowUsec();
  WatchStatus &status = file_status_;
  const std::string day = LocalDay(usec);
  if (day != status.day) {
    status.day = day;
    status.analysed_today = status.alerts_today = 0;
  }
  status.pid = static_cast<long>(getpid());
  status.stopped = stopped;
  status.started_usec = parts_.start_usec;
  status.written_usec = usec;
  status.sources = parts_.command.sources;
  status.channels = "the journal";
  if (parts_.command.json) status.channels += ", standard output (--json)";
  if (!parts_.command.on_alert.empty()) status.channels += ", the hook " + parts_.command.on_alert;
  status.analysed = counts_.analysed - counts_.learned;
  status.alerts = counts_.alerts;
  status.learning = learning_;
  if (learning_ || counts_.learned != 0) {
    status.learned_logins = counts_.learned;
    status.learned_users = learned_users_.size();
    status.learned_alerts = counts_.learned_alerts;
  }
  status.pending = parts_.outbox.PendingCount();
  status.waiting = wait != nullptr;
  status.waiting_since_usec = wait != nullptr ? wait->since_usec : 0;
  status.waiting_tries = wait != nullptr ? wait->attempts : 0;
  status.waiting_reason = wait != nullptr ? wait->failure : std::string();
  if (hook_failures_ != nullptr) {
    const auto failure = hook_failures_->Get();
    status.hook_failure = failure.first;
    status.hook_failure_usec = failure.second;
  }
  status_changed_ = false;
  status_written_at_ = at;
  try {
    StoreStatus(parts_.command.state_dir, status);
    status_failure_said_ = false;
  } catch (const StateError &error) {
    if (!status_failure_said_) {
      parts_.say(std::string(error.what()) + "; login-watch --status shows an older status");
      status_failure_said_ = true;
    }
  }
  if (!stopped && wait == nullptr) SetStatus(NormalStatus());
}

}  // namespace login_watch
