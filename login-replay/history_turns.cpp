#include "history_turns.h"

#include <unistd.h>

#include "turn_lock.h"

namespace login_replay {

struct HistoryTurns::Held {
  explicit Held(int turns) : turn(turns) {}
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
