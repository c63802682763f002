// The histories of a parallel backtest's parts: one scratch file per part beside the
// history HISTORY ("HISTORY.part-K"), seeded with HISTORY's rows of the part's users, and
// at the end merged back into HISTORY in one transaction. HISTORY's write lock is held
// from the start to the merge, so nobody else writes it meanwhile and the merge replaces
// exactly what was read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "direct_history.h"

namespace login_replay {

// "HISTORY.part-K".
std::string PartPath(const std::string &history, unsigned part);

// The names of a run's part files beside HISTORY: for each part "HISTORY.part-K" and the
// names SQLite looks for beside it ("-journal", "-wal", "-shm"), each made by this run as
// an empty file of its own (O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK, the opened descriptor
// checked: a regular file with one link, this user's). SQLite takes an empty companion
// for none, and in a directory with the sticky bit (a shared one, 1777) no other user
// can remove or replace a name once it is this run's, so nothing another user puts
// beside HISTORY is ever opened, followed or waited on. A file of this user's own that an
// earlier run left at a name is removed first; anything else there (a FIFO, a symbolic
// link, a second hard link, another user's file, a directory...) is left as it is and
// refused with HistoryError naming what was found, as is something put at a name
// between the removal and the making. Owns the names it made: removes each on
// destruction while it is still the file it made.
class PartFiles {
 public:
  PartFiles(const std::string &history, unsigned parts);
  ~PartFiles();
  PartFiles(const PartFiles &) = delete;
  PartFiles &operator=(const PartFiles &) = delete;

  // A name made, and the file it was made as.
  struct Made {
    std::string name;
    dev_t device;
    ino_t inode;
  };

 private:
  std::vector<Made> made_;
};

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
// commits. The indexes of table login are made again from the file's own statements after
// the rows are in, and the connection's page cache is widened for it (up to 256 MiB).
// Raises HistoryError; the transaction is then rolled back when `history` goes.
void MergeParts(DirectHistory &history, unsigned parts, int64_t last_id);

}  // namespace login_replay
