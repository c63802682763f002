// The histories of a parallel backtest's parts: one scratch file per part beside the
// history HISTORY ("HISTORY.part-K"), seeded with HISTORY's rows of the part's users, and
// at the end merged back into HISTORY in one transaction. HISTORY's write lock is held
// from the start to the merge, so nobody else writes it meanwhile and the merge replaces
// exactly what was read.
#pragma once

#include <cstdint>
#include <string>

#include "direct_history.h"

namespace login_replay {

// "HISTORY.part-K".
std::string PartPath(const std::string &history, unsigned part);

// Removes part files (and their journals) that an earlier run left when it ended without
// its merge. Raises HistoryError when one is there but is not a file of this user's own.
void RemovePartFiles(const std::string &history, unsigned parts);
// Removes them quietly after a run.
void RemovePartFilesQuietly(const std::string &history, unsigned parts) noexcept;

// Attaches every part's file of HISTORY `path` to `history`'s connection (as p0, p1...), then
// begins the transaction that holds HISTORY's write lock until MergeParts or the end of `history`.
// Gives HISTORY's last row id of table login ever given (its AUTOINCREMENT sequence):
// the rows up to it are HISTORY's own, those above it made by the run. Raises
// HistoryError.
int64_t HoldForMerge(DirectHistory &history, const std::string &path, unsigned parts);

// Copies into the part `part` (of `parts`) HISTORY's rows whose users fall in that part,
// with their ids, and makes its new rows' ids start above `last_id`. Raises HistoryError.
void SeedPart(DirectHistory &part_history, const std::string &history, unsigned part,
              unsigned parts, int64_t last_id);

// In the transaction of HoldForMerge: replaces HISTORY's rows by the parts' rows (HISTORY's
// own rows keep their ids, the run's new rows get new ones in the order of the parts) and
// commits. Raises HistoryError; the transaction is then rolled back when `history` goes.
void MergeParts(DirectHistory &history, unsigned parts, int64_t last_id);

}  // namespace login_replay
