// Where a run of the watcher begins: after the saved cursor, or, on a first start (no
// saved position), where --from says: learning from the journal's past (the default), at
// the journal's end, or at its oldest entry with every past alert sent as backlog.
#pragma once

#include <functional>
#include <string>

#include "command_line.h"
#include "journal_reader.h"

namespace login_watch {

// Positions `journal`; gives true when the run is to learn from the past first
// (Watcher::LearnFromPast). Says through `say` when a saved position was lost. Raises
// JournalError, and StateError when the cursor file cannot be read or the start stored.
bool FindPosition(const CommandLine &command, JournalReader &journal,
                  const std::function<void(const std::string &)> &say);

}  // namespace login_watch
