// Turns at a history file that the plugin uses, for the backtest: the one place where
// login-replay meets the database client's turns, so that a change of their interface
// is adapted here alone. A transaction of the backtest runs inside one turn, so the
// plugin's calls wait for it as they wait for one another's statements, and it for them.
#pragma once

#include <memory>
#include <string>

namespace login_replay {

// The side file of the turns of `database_file`, open; closed when its owner goes.
class HistoryTurns {
 public:
  // Opens (makes when missing) the side file; when it cannot be had, transactions run
  // without turns and meet the plugin's calls in SQLite's locks alone, as the plugin's
  // own connections then do.
  explicit HistoryTurns(const std::string &database_file);
  ~HistoryTurns();
  HistoryTurns(const HistoryTurns &) = delete;
  HistoryTurns &operator=(const HistoryTurns &) = delete;

  // Waits for the next turn and holds it until EndTurn (or the owner goes).
  void TakeTurn();
  void EndTurn();

 private:
  struct Held;
  int turns_ = -1;
  std::unique_ptr<Held> held_;
};

}  // namespace login_replay
