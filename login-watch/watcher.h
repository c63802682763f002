// The watcher's loop: journal entries in order through the trust rule and the parsers,
// each login handed to the plugin's Analyze, each alert kept in the outbox and delivered,
// the position kept in the state directory.
//
// Why the order Analyze -> journal -> outbox -> cursor is enough: an alert gets its id,
// goes to the journal with it and is appended and synced to the outbox right after
// Analyze gives it, and the cursor only ever names entries whose alerts are in the
// outbox. After a crash the watcher resumes after the saved cursor, so an entry is
// analysed again at most; the plugin recorded its login in its history the first time,
// so the second analysis finds the source known and cannot alert again. The cursor may
// therefore lag (it is stored every kCursorEvery entries, every kCursorInterval, after an
// alert and when idle or stopping) at the cost of analysing a few entries twice, never at
// the cost of a lost or repeated alert. Its text is taken from the journal only for a
// store, while the journal stands on the entry: a stop while an entry waits stores the
// last position taken (at an alert, on the cadence), which may lie some entries before
// it. An alert whose Analyze returned but whose outbox line was not yet synced when the
// watcher died is in the journal (a restart finds it there by its id and does not send it
// twice).
//
// An entry is finished in order, or the watcher waits at it: a login whose account lookup
// failed (another failure than "no such account"), whose Analyze gave false or raised, or
// whose alert the outbox could not take is tried again after a growing wait
// (kRetryFirst doubled up to kRetryLongest), the position staying before it, while the
// watchdog is pinged and a stop is answered as usual. A login event that the plugin's
// intake refuses is skipped with a line that names it: trying it again cannot help.
#pragma once

#include <json/value.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "event_buffer.h"
#include "hook_worker.h"
#include "journal_entry.h"
#include "journal_reader.h"
#include "ledger.h"
#include "login_filter.h"
#include "outbox.h"
#include "plugin_library.h"
#include "reason_check.h"
#include "status_file.h"

namespace login_watch {

inline constexpr unsigned long long kCursorEvery = 1000;
inline constexpr std::chrono::milliseconds kCursorInterval{1000};
// The longest wait for the journal, so that a stop, the watchdog and the report of
// forgeries are never held up for longer.
inline constexpr std::chrono::milliseconds kLongestWait{1000};
// The first wait before an entry at which the watcher waits is tried again, doubled after
// each further failure up to the last; what it waits for is said when the wait starts,
// then at most every kWaitSaidEvery.
inline constexpr std::chrono::milliseconds kRetryFirst{1000};
inline constexpr std::chrono::milliseconds kRetryLongest{300000};
inline constexpr std::chrono::seconds kWaitSaidEvery{60};

// What a run did, for its last line.
struct WatchCounts {
  unsigned long long entries = 0;
  unsigned long long analysed = 0;
  unsigned long long alerts = 0;
  unsigned long long forged = 0;
  unsigned long long unknown_accounts = 0;  // logins skipped: no such account
  unsigned long long unreadable = 0;        // the daemon's entries that could not be read
  unsigned long long refused = 0;           // logins skipped: the plugin's intake refuses them
  unsigned long long returned_false = 0;    // calls of Analyze that gave false
  unsigned long long raised = 0;            // calls of Analyze that let an exception out
  // The first start's learning from the past (LearnFromPast): the logins older than the
  // start that were analysed, their users, and the alerts that they gave and that were
  // sent nowhere.
  unsigned long long learned = 0;
  unsigned long long learned_users = 0;
  unsigned long long learned_alerts = 0;
};

// The hook's last failure, as the hook's thread said it, for the status file. Thread-safe.
class LastFailure {
 public:
  void Note(const std::string &line, uint64_t usec);
  // The line and its time (0: none).
  std::pair<std::string, uint64_t> Get() const;

 private:
  mutable std::mutex mutex_;
  std::string line_;
  uint64_t usec_ = 0;
};

// Everything the loop borrows; the caller owns each and keeps it for the loop's life.
struct WatchParts {
  const CommandLine &command;
  plugin_host::AnalyzeFunction analyze;
  JournalReader &journal;
  Outbox &outbox;
  HookWorker *hook;  // nullptr without --on-alert
  std::function<void(const std::string &)> say;
  const volatile std::sig_atomic_t &stop;  // set by the SIGTERM/SIGINT handler
  uint64_t start_usec;                     // the watcher's start: older logins are backlog
};

class Watcher {
 public:
  explicit Watcher(WatchParts parts);

  // Delivers what the outbox holds from earlier runs, then reads, analyses and delivers
  // until `stop` is set (after the event at hand, or while it waits at one) or, with
  // --until-idle, until the journal's end with no entry waiting. Stores the position
  // before returning. Raises JournalError, and StateError when the outbox cannot be
  // emptied or the last position cannot be stored.
  void Run();
  const WatchCounts &Counts() const { return counts_; }

  // Before Run(), on a first start positioned at the journal's oldest entry: the logins
  // older than the start are analysed, so that each user's first login and known sources
  // come from the past, but their alerts go to no channel (they are counted); the
  // position is not stored until the journal's end is reached (a stop before it learns
  // again from the oldest entry on the next start: what was learned is known then and
  // alerts nothing). At the end, one line says what was learned and what the past would
  // have raised; then the watcher follows live logins.
  void LearnFromPast() { learning_ = true; }
  // The hook's failures to show in the status file; borrowed for the watcher's life.
  void ShowHookFailures(const LastFailure *failures) { hook_failures_ = failures; }
  // Before Run(): every login analysed gets its row in `ledger` (borrowed for the
  // watcher's life; ledger.h). A login's row is committed with the position of its entry:
  // a login that alerted before its alert's id goes to the journal and the outbox (a
  // failure to commit it is a failure of the entry's outbox stage: it waits), the others
  // in one transaction on the position's cadence, before the position is stored (a
  // failure keeps them, and the position is not stored past them). The entries that a
  // restart analyses again up to the ledger's position get no second row.
  void KeepLedger(ledger::Ledger *ledger);

 private:
  // Where the entry at hand stands: what is left to do.
  enum class Stage { kAccount, kAnalysis, kOutbox };
  // The entry at hand, from its reading until it is finished.
  struct EntryWork {
    JournalEntry entry;  // a copy, made only when the watcher waits at it
    Stage stage = Stage::kAccount;
    std::optional<AccountLogin> login;  // its event: the watcher's EventBuffer, which
                                        // nothing else refills until the entry is finished
    abnormal_login::LoginEvent intake;  // what the plugin's intake read of the event
    bool backlog = false;
    std::vector<OutboxAlert> unkept;  // alerts given, not yet in the outbox (delivered:
                                      // the channels that took them already)
    size_t alerts = 0;                // how many Analyze gave
    // The login's ledger row (decision and reason filled for a login without alerts);
    // no row: none is kept (no ledger, or the entry was recorded before a restart).
    std::optional<ledger::LedgerRow> row;
    // The row waits for its country and words (MakeLedgerRow), and what the history knew
    // before, for them.
    bool country_unsettled = false;
    std::optional<alert_reason::KnownSources> row_before;
    bool front_in_ledger = false;  // the first of `unkept` has its row committed
    bool front_sent = false;       // the first of `unkept` went to the journal
    bool recorded = false;         // its row is in the ledger already, from before a restart
    // While the watcher waits at it:
    unsigned attempts = 0;  // failed tries
    std::string failure;    // the last one's reason
    uint64_t since_usec = 0;
    std::chrono::milliseconds retry{0};
    std::chrono::steady_clock::time_point next_try, said_at;
    // For the next entry: everything as new but the event's tree and the strings' room.
    void Reset(bool is_backlog);
  };

  void HandleEntry(const JournalEntry &entry);
  // Takes the work as far as it goes; true when the entry is finished, false when it
  // failed at a stage (said, its next try set).
  bool Advance(EntryWork &work, const JournalEntry &entry);
  bool KeepAlerts(EntryWork &work, const JournalEntry &entry);
  bool Failed(EntryWork &work, const JournalEntry &entry, const std::string &reason);
  void Finish(EntryWork &work);
  void TryWaitingAgain();
  void SleepUntilRetry();
  std::string Describe(const EntryWork &work, const JournalEntry &entry) const;
  unsigned SendToJournal(const OutboxAlert &alert);
  void Deliver(const OutboxAlert &alert, bool queue_hook, unsigned taken);
  void MarkDelivered(const std::string &id, unsigned channels);
  void RedeliverPending(bool at_start);
  void TakeCursor();
  void StoreCursorIfDue(bool now);
  void Tick();
  void PingWatchdogIfDue();
  void SetStatus(const std::string &text);
  // The status when nothing waits: "following the journal: N logins, M alerts since the
  // start", or the learning's progress.
  std::string NormalStatus() const;
  void EndLearning();
  // The status file (status_file.h) and STATUS= once due (`now`: at once); a failure to
  // write it is said once and costs nothing else.
  void WriteStatus(bool now, bool stopped = false);
  void WriteStatus(bool now, bool stopped, const EntryWork *wait);
  void LoadTodayCounts();
  // The ledger's row of the entry at hand, whose login was analysed with `result`.
  void MakeLedgerRow(EntryWork &work, const JournalEntry &entry,
                     const std::optional<alert_reason::KnownSources> &before,
                     const Json::Value &result);
  // Commits the rows of the entries up to the position taken last (TakeCursor), with it;
  // false when the ledger failed (said, the rows kept).
  bool FlushLedger();
  bool StillNoHistory() const;
  void SettleRow(bool history_there);

  WatchParts parts_;
  WatchCounts counts_;
  // The plugin's history, read before each call of Analyze for the alerts' reasons.
  alert_reason::HistoryReader history_;
  // The last failure to read the history, and whether it was that there is none yet.
  std::string unread_;
  bool history_missing_ = false;
  std::string unread_said_;  // the last failure to read it that was said
  std::chrono::steady_clock::time_point unread_said_at_;
  LoginFilter logins_;
  JournalEntry entry_;                // the entry read last, its strings refilled
  EventBuffer event_;                 // the event of the entry at hand
  EntryWork work_;                    // the work of the entry at hand, reused
  std::optional<EntryWork> waiting_;  // the entry the watcher waits at
  // The position of the last entry finished: its cursor's text, taken from the journal
  // only when it is to be stored, while the journal still stands on that entry
  // (`cursor_on_journal_`); once the journal has moved on, `cursor_` is the text of an
  // earlier finished entry, which the position may lag at (see above).
  std::string cursor_;
  bool cursor_on_journal_ = false;
  std::string stored_cursor_;  // the one in the state directory
  unsigned long long since_stored_ = 0;
  std::chrono::steady_clock::time_point stored_at_;
  std::chrono::steady_clock::time_point ticked_at_;  // the loop's last round of duties
  std::chrono::steady_clock::time_point store_failure_said_at_;
  std::chrono::steady_clock::time_point watchdog_at_;
  std::chrono::steady_clock::time_point redelivered_at_;
  uint64_t watchdog_usec_ = 0;  // 0: no watchdog
  bool journal_missing_said_ = false;
  bool store_failure_said_ = false;
  unsigned inline_channels_ = 0;
  // Deliveries that the outbox could not record yet, by alert id: recorded again before
  // the alert is delivered again, so that a channel does not get it twice.
  std::map<std::string, unsigned> unmarked_;
  std::string status_;  // the last STATUS= sent
  bool learning_ = false;
  std::set<std::string> learned_users_;
  uint64_t learned_first_usec_ = 0, learned_last_usec_ = 0;
  const LastFailure *hook_failures_ = nullptr;
  ledger::Ledger *ledger_ = nullptr;
  std::vector<ledger::LedgerRow> ledger_rows_;  // rows not yet committed, in order
  // The last login's row, analysed while there was no history, until its country can be
  // told (SettleRow); it comes before any row of a later entry.
  struct UnsettledRow {
    ledger::LedgerRow row;
    abnormal_login::LoginEvent login;
    std::optional<alert_reason::KnownSources> before;
  };
  std::optional<UnsettledRow> unsettled_;
  size_t rows_at_cursor_ = 0;    // how many of them belong to entries up to `cursor_`
  std::string ledger_position_;  // at the start: the ledger's position, until passed
  uint64_t ledger_position_usec_ = 0;
  bool ledger_failure_said_ = false;
  WatchStatus file_status_;  // what the status file holds of the counts and the day
  bool status_changed_ = false;
  bool status_failure_said_ = false;
  std::chrono::steady_clock::time_point status_written_at_;
};

}  // namespace login_watch
