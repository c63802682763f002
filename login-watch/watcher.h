// The watcher's loop: journal entries in order through the trust rule and the parsers,
// each login handed to the plugin's Analyze, each alert kept in the outbox and delivered,
// the position kept in the state directory.
//
// Why the order Analyze -> outbox -> cursor is enough: an alert is appended and synced
// to the outbox right after Analyze gives it, and the cursor only ever names entries
// whose alerts are in the outbox. After a crash the watcher resumes after the saved
// cursor, so an entry is analysed again at most; the plugin recorded its login in its
// history the first time, so the second analysis finds the source known and cannot alert
// again. The cursor may therefore lag (it is stored every kCursorEvery entries, every
// kCursorInterval, after an alert and when idle or stopping) at the cost of analysing a
// few entries twice, never at the cost of a lost or repeated alert. The one alert a crash
// can lose is one whose Analyze returned but whose outbox line was not yet synced.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "command_line.h"
#include "hook_worker.h"
#include "journal_reader.h"
#include "login_filter.h"
#include "outbox.h"
#include "plugin_library.h"

namespace login_watch {

inline constexpr unsigned long long kCursorEvery = 1000;
inline constexpr std::chrono::milliseconds kCursorInterval{1000};
// The longest wait for the journal, so that a stop, the watchdog and the report of
// forgeries are never held up for longer.
inline constexpr std::chrono::milliseconds kLongestWait{1000};

// What a run did, for its last line.
struct WatchCounts {
  unsigned long long entries = 0;
  unsigned long long analysed = 0;
  unsigned long long alerts = 0;
  unsigned long long forged = 0;
  unsigned long long unknown_accounts = 0;  // logins skipped: no such account
  unsigned long long raised = 0;            // Analyze let an exception out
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
  // until `stop` is set (after the event at hand) or, with --until-idle, until the
  // journal's end. Stores the position before returning. Raises JournalError and
  // StateError.
  void Run();
  const WatchCounts &Counts() const { return counts_; }

 private:
  void HandleEntry(const JournalEntry &entry);
  void AnalyzeLogin(const Login &login, const std::string &uid, bool backlog);
  void Deliver(const OutboxAlert &alert, bool queue_hook);
  void RedeliverPending(bool at_start);
  void StoreCursorIfDue(bool now);
  void Tick();

  WatchParts parts_;
  WatchCounts counts_;
  LoginFilter logins_;
  std::string cursor_;         // of the last entry handled
  std::string stored_cursor_;  // the one in the state directory
  unsigned long long since_stored_ = 0;
  std::chrono::steady_clock::time_point stored_at_;
  std::chrono::steady_clock::time_point watchdog_at_;
  std::chrono::steady_clock::time_point redelivered_at_;
  uint64_t watchdog_usec_ = 0;  // 0: no watchdog
  bool journal_missing_said_ = false;
  unsigned inline_channels_ = 0;
};

}  // namespace login_watch
