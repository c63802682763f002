#include "history_turns.h"

#include <unistd.h>

#include "turn_lock.h"

namespace login_replay {

namespace {

// How long a transaction of the backtest waits for its turn, as long as the plugin's own
// calls do; past it the transaction goes on in SQLite's locking.
constexpr std::chrono::seconds kTurnWait{8};

}  // namespace

struct HistoryTurns::Held {
  explicit Held(int turns) : turn(turns, kepadb::Clock::now() + kTurnWait) {}
  kepadb::Turn turn;
};

HistoryTurns::HistoryTurns(const std::string &database_file)
    : turns_(kepadb::OpenTurns(database_file)) {}

HistoryTurns::~HistoryTurns() {
  held_.reset();
  if (turns_ >= 0) close(turns_);
}

void HistoryTurns::TakeTurn() {
  held_.reset();
  held_ = std::make_unique<Held>(turns_);
}

void HistoryTurns::EndTurn() { held_.reset(); }

}  // namespace login_replay
