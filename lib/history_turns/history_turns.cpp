/*
 * Keeps one descriptor on the queue's side file for its turns and gives a held turn back before
 * closing that descriptor.
 */
#include "history_turns.h"

#include <unistd.h>

namespace history_turns {

HistoryTurns::HistoryTurns(const std::string &database_file)
    : descriptor_(kepadb::OpenTurns(database_file)) {}

HistoryTurns::~HistoryTurns() {
  turn_.GiveBack();
  if (descriptor_ >= 0) close(descriptor_);
}

void HistoryTurns::TakeTurn(kepadb::Clock::time_point deadline) {
  turn_.Take(descriptor_, deadline);
}

}  // namespace history_turns
