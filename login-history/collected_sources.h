// Source rows gathered into a temporary table of the connection, so that a listing of any
// length is sorted and written with memory that stays the same and without holding the
// history while it is: the table lives in SQLite's temporary database, which goes to a
// file in $SQLITE_TMPDIR or $TMPDIR (else /var/tmp, /tmp) past a page cache of 2 MB, and
// is dropped with the collection. Rows come in as copies, in short read transactions, or
// from a write command as it deletes them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "history_database.h"
#include "history_records.h"

namespace login_history {

// How many rows one read transaction of CopyMatching copies.
inline constexpr int64_t kCopyBatchRows = 1000;

class CollectedSources {
 public:
  // Makes the temporary table on the file's connection (borrowed; it must outlive the
  // collection). Raises HistoryError.
  explicit CollectedSources(const HistoryDatabase &file);
  ~CollectedSources();
  CollectedSources(const CollectedSources &) = delete;
  CollectedSources &operator=(const CollectedSources &) = delete;

  // Copies the rows of table login for which `condition` (an SQL expression over its
  // columns, with parameters ?1 and ?2 that `bind` binds) holds, by id, kCopyBatchRows in
  // each read transaction: the plugin waits for one batch at most. A row the plugin adds
  // meanwhile is copied when its id is past the batch being read; a row that it refreshes
  // is copied as one batch sees it. Gives the number of rows copied. Raises HistoryError.
  int64_t CopyMatching(const std::string &condition, const std::function<void(Statement &)> &bind);

  // Adds the row at `row`'s current step, whose first columns are kSourceColumns.
  void Add(sqlite3_stmt *row);

  // Calls `each` with every row held, newest last login first, then highest id first (the
  // order of show and forget). Reads the temporary table only.
  void ForEachNewestFirst(const std::function<void(const SourceRow &)> &each) const;

 private:
  const HistoryDatabase &file_;
  std::unique_ptr<Statement> insert_;  // prepared once the table exists
};

}  // namespace login_history
