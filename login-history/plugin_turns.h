// login-history's use of the plugin's turns at the history file: the queue of the
// database client (standins/kepadb/turn_lock.h, a side file "<file>-turns"), in which
// each of the plugin's calls waits for its turn. A write command takes one turn
// per short transaction, so that the plugin's callers that queued meanwhile go first, and
// each waits for at most one of its transactions. This file is the one place that speaks
// the client's turn interface.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "turn_lock.h"

namespace login_history {

// The side file of a history, open for taking turns; closed when destroyed.
class PluginTurns {
 public:
  // Opens the side file of `database_file`. It is made (as the plugin's client makes it)
  // only when the effective user is `owner`, the history's owner: a side file that root
  // made in another user's directory would be refused by that user's plugin. Without
  // the side file no turn is taken and SQLite's locks alone order the writes.
  PluginTurns(const std::string &database_file, uid_t owner);
  ~PluginTurns();
  PluginTurns(const PluginTurns &) = delete;
  PluginTurns &operator=(const PluginTurns &) = delete;

  // Whether turns are taken.
  bool available() const { return descriptor_ >= 0; }

  // One turn, held from construction to destruction: waits until every caller that asked
  // before has had its turn, or until `deadline`; past it (or without the side file) the
  // holder goes on without a turn and SQLite's busy wait orders it.
  class Held {
   public:
    Held(const PluginTurns &turns, std::chrono::steady_clock::time_point deadline);
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

   private:
    kepadb::Turn turn_;
  };

 private:
  int descriptor_ = -1;
};

}  // namespace login_history
