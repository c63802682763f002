// The transactions of a backtest on one history: begun before an event when none is
// open, committed when full (kBatchEvents events, or kOwnHistoryBatchMs on the plugin's
// own history, whose transactions each run in one turn).
#pragma once

#include <chrono>

#include "direct_history.h"
#include "history_turns.h"

namespace login_replay {

using history_turns::HistoryTurns;

// How many events one transaction holds on a history of the caller's own.
inline constexpr unsigned long long kBatchEvents = 10000;
// How long one transaction may hold the plugin's own history: the host's calls wait for
// it, each statement of theirs in a turn, as long as for another caller's statement.
inline constexpr long long kOwnHistoryBatchMs = 20;

class HistoryBatches {
 public:
  // Borrows `history` and `turns` (null: not the plugin's own history).
  HistoryBatches(DirectHistory &history, HistoryTurns *turns) : history_(history), turns_(turns) {}

  // Begins a transaction when none is open. Raises HistoryError.
  void BeforeEvent();
  // Counts the event; gives true when the transaction is full.
  bool AfterEvent();
  // Whether SQLite rolled the open transaction back itself.
  bool Lost() const { return open_ && history_.TransactionLost(); }
  // Commits an open transaction; gives whether one was committed. Raises HistoryError.
  bool Commit();

 private:
  DirectHistory &history_;
  HistoryTurns *turns_;
  bool open_ = false;
  unsigned long long events_ = 0;
  std::chrono::steady_clock::time_point begun_;
};

}  // namespace login_replay
