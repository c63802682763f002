// Turns at a history file that the plugin uses, for the programs that write it beside the
// plugin's calls (login-history's forget and prune, login-replay's backtest on the
// plugin's own history): the queue of the database client (standins/kepadb/turn_lock.h,
// a side file "<file>-turns"), in which each of the plugin's calls waits for its turn.
// A transaction run in a turn makes the plugin's callers wait for it as they wait for one
// another's, and it waits for them; each waits for at most its deadline. This is the one
// place where the programs meet the client's turn interface, so that a change of it is
// adapted here alone.
#pragma once

#include <chrono>
#include <string>

#include "turn_lock.h"

namespace history_turns {

// How long a turn is waited for by default, as long as the plugin's own calls wait; past
// it the transaction goes on in SQLite's locking.
inline constexpr std::chrono::seconds kTurnWait{8};

// The side file of the turns of one history, open; closed when its owner goes.
class HistoryTurns {
 public:
  // Opens the side file of `database_file`, making it when missing (as the plugin's client
  // makes it: a file of the effective user's own, own_file.h). When it cannot be had (a
  // read-only directory, something refused at its name), no turn is taken and the
  // transactions meet the plugin's calls in SQLite's locks alone, as the plugin's own
  // connections then do.
  explicit HistoryTurns(const std::string &database_file);
  ~HistoryTurns();
  HistoryTurns(const HistoryTurns &) = delete;
  HistoryTurns &operator=(const HistoryTurns &) = delete;

  // Waits until every caller that asked before has had its turn, or until `deadline`
  // (now + kTurnWait without one), and holds the turn until EndTurn, the next TakeTurn or
  // the owner's end; a turn not had by the deadline (or without the side file) is gone
  // without, in SQLite's busy wait.
  void TakeTurn(kepadb::Clock::time_point deadline);
  void TakeTurn() { TakeTurn(kepadb::Clock::now() + kTurnWait); }
  void EndTurn() { turn_.GiveBack(); }

 private:
  int descriptor_ = -1;
  kepadb::Turn turn_;
};

// A turn held for a scope: TakeTurn on construction (nothing for null `turns`), EndTurn
// on destruction.
class ScopedTurn {
 public:
  ScopedTurn(HistoryTurns *turns, kepadb::Clock::time_point deadline) : turns_(turns) {
    if (turns_ != nullptr) turns_->TakeTurn(deadline);
  }
  ~ScopedTurn() {
    if (turns_ != nullptr) turns_->EndTurn();
  }
  ScopedTurn(const ScopedTurn &) = delete;
  ScopedTurn &operator=(const ScopedTurn &) = delete;

 private:
  HistoryTurns *turns_;
};

}  // namespace history_turns
