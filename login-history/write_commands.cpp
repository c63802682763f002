#include "write_commands.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "collected_sources.h"
#include "history_error.h"
#include "history_records.h"
#include "history_schema.h"
#include "output.h"
#include "time_text.h"

namespace login_history {
namespace {

// The WHERE clause of each selector: ?1 the uid, ?2 the selector's value.
const char *Condition(Selector selector) {
  switch (selector) {
    case Selector::kSource: return "uid = ?1 AND id = ?2";
    case Selector::kIp: return "uid = ?1 AND ip = ?2";
    case Selector::kToken: return "uid = ?1 AND token = ?2";
    case Selector::kAllSources:
    case Selector::kNone: break;
  }
  return "uid = ?1";
}

void BindSelector(Statement &statement, const ForgetRequest &request) {
  statement.Bind(1, request.uid);
  if (request.selector == Selector::kSource) statement.Bind(2, request.source_id);
  if (request.selector == Selector::kIp || request.selector == Selector::kToken) {
    statement.Bind(2, request.value);
  }
}

// What the selector names, for messages; never the token itself.
std::string SelectorText(const ForgetRequest &request) {
  switch (request.selector) {
    case Selector::kSource: return "source with id " + std::to_string(request.source_id);
    case Selector::kIp:
      return "source from address " +
             CellText(StoredValue{StoredValue::Kind::kText, 0, request.value});
    case Selector::kToken: return "source with the token given";
    case Selector::kAllSources:
    case Selector::kNone: break;
  }
  return "source";
}

std::string Sources(int64_t count) {
  return std::to_string(count) + (count == 1 ? " source" : " sources");
}

void Print(std::FILE *out, const std::string &line) {
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
}

volatile sig_atomic_t stop_requested = 0;
bool stopped_early = false;

using Clock = std::chrono::steady_clock;

// A long command works in pieces, each in one turn of the plugin's queue and one
// transaction of its own, so that the plugin's callers that queue meanwhile take their
// turns between two pieces. A piece is sized by the work it holds the turn for, its
// statements: not by its commit, which the plugin's callers wait for after any piece as
// after one another's calls, and whose time is mostly the disk's syncs rather than the
// piece's rows. So a disk whose syncs are slow gets pieces as big as a fast one, not more
// of them. A read (the counts) holds the turn for about kReadWork. A batch of deletes for
// about kBatchWork of statements, then its commit: four syncs (journal_entry_sync.h), one
// fewer than a call of the plugin, so that a call that waits for a whole batch on a disk
// whose syncs are slow waits about as long as its own commit takes, the batch's statements
// and its writes included (docs/PERFORMANCE.md, "login-history's prune and forget beside
// a host").
constexpr auto kReadWork = std::chrono::milliseconds(10);
constexpr auto kBatchWork = std::chrono::milliseconds(7);
// The page cache of a write command, in KiB: room for the pages a batch changes, so that
// SQLite does not spill them to the file (which syncs the journal) in the middle of its
// work, where the time of the syncs would shrink the batches.
constexpr int kWriteCacheKib = 32 * 1024;
// How long a batch waits for the write lock in one turn.
constexpr auto kLockWaitInTurn = std::chrono::milliseconds(250);

// The rows a piece may touch: the first, and the bounds of what the time allows. The first
// batch is small: it reads its pages into the cache for the first time (a forget's first
// 1,000 rows took 18 ms of statements where the next took 7 ms for 500).
struct PieceRows {
  int64_t first;
  int64_t fewest;
  int64_t most;
};
constexpr PieceRows kBatchRows{250, 100, 200000};      // deleting: rows deleted
constexpr PieceRows kCountRows{20000, 1000, 2000000};  // counting: rows read

// The rows for the next piece, from the `limit` of the last one and the time its work
// took: about `work`, at most double or half the last, within `rows`.
int64_t NextLimit(int64_t limit, Clock::duration took, Clock::duration work,
                  const PieceRows &rows) {
  const auto micros =
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
  const int64_t wanted =
      limit * std::chrono::duration_cast<std::chrono::microseconds>(work).count() / micros;
  return std::clamp(std::clamp(wanted, limit / 2, limit * 2), rows.fewest, rows.most);
}

// Runs `piece` in read transactions until it handles fewer rows than it was allowed, each
// run in one turn of the plugin's queue (no turn for a file opened without turns): the
// plugin's writes wait for a reader of the file, so they wait in the queue, woken when the
// piece ends, rather than in SQLite's busy wait.
void RunEachRead(const HistoryDatabase &file, const std::function<int64_t(int64_t limit)> &piece) {
  int64_t limit = kCountRows.first;
  for (;;) {
    const history_turns::ScopedTurn turn(file.turns(),
                                         Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs));
    const Transaction read(file, Access::kRead);
    const Clock::time_point start = Clock::now();
    const int64_t handled = piece(limit);
    if (handled < limit) return;
    limit = NextLimit(limit, Clock::now() - start, kReadWork, kCountRows);
  }
}

struct BatchesRun {
  int64_t deleted = 0;
  bool stopped = false;  // a stop was requested before the work was done
};

// Runs `batch` until it deletes fewer rows than it was allowed, each run in one turn of
// the plugin's queue and one BEGIN IMMEDIATE transaction, committed (durably, in the
// plugin's journal settings) before the next. Before each batch the schema is checked again
// when it changed since `schema_version`. `run` says what is done so far, also when a
// batch raises (that batch is rolled back; the earlier ones stay).
void RunEachBatch(const HistoryDatabase &file, int64_t schema_version,
                  const std::function<int64_t(int64_t limit)> &batch, BatchesRun &run) {
  int64_t limit = kBatchRows.first;
  for (bool first = true;; first = false) {
    if (!first && stop_requested != 0) {
      run.stopped = true;
      stopped_early = true;
      return;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // The turn first, then the write lock (in this order: the plugin's calls take the lock
    // in their turns). A connection without turns (an sqlite3 shell) that holds the lock
    // must not keep the plugin's callers queued behind this turn: after kLockWaitInTurn
    // the turn goes to them and this batch draws a new one.
    std::optional<history_turns::ScopedTurn> turn;
    std::optional<Transaction> write;
    for (;;) {
      turn.emplace(file.turns(), deadline);
      write.emplace(file, kLockWaitInTurn);
      if (write->began()) break;
      write.reset();
      turn.reset();
      if (Clock::now() >= deadline) file.Fail("waiting for the write lock");
    }
    // The work the batch holds the turn for, from its lock to its commit.
    const Clock::time_point start = Clock::now();
    if (SchemaVersion(file) != schema_version) {
      RequireOnlyPluginObjects(file);
      schema_version = SchemaVersion(file);
    }
    const int64_t deleted = batch(limit);
    const Clock::duration took = Clock::now() - start;
    write->Commit();
    run.deleted += deleted;
    if (deleted < limit) return;
    limit = NextLimit(limit, took, kBatchWork, kBatchRows);
  }
}

// What a failed batch leaves, for its message.
std::string AfterFailure(const std::string &done, int64_t deleted, int64_t of) {
  return "; the " + std::to_string(deleted) + " of " + std::to_string(of) + " sources " + done +
         " before it stay " + done + ", the others stay: run the command again";
}

// RunEachBatch for the `of` rows counted; a failure after the first batch raises a
// message that says how many rows the batches before it left `done` ("deleted").
void RunBatches(const HistoryDatabase &file, int64_t schema_version,
                const std::function<int64_t(int64_t limit)> &batch, const std::string &done,
                int64_t of, BatchesRun &run) {
  file.Execute(("PRAGMA cache_size = -" + std::to_string(kWriteCacheKib) + ";").c_str());
  try {
    RunEachBatch(file, schema_version, batch, run);
  } catch (const HistoryError &error) {
    if (run.deleted == 0) throw;
    throw HistoryError(error.what() + AfterFailure(done, run.deleted, of));
  }
}

// The schema check of a write command, in its first read: the plugin's tables and nothing
// the plugin does not make. Gives the schema's version as checked.
int64_t CheckWritableSchema(const HistoryDatabase &file) {
  RequireOnlyPluginObjects(file);
  return SchemaVersion(file);
}

// The line of a write stopped by a signal.
std::string StoppedText(int64_t deleted, int64_t of) {
  return " Stopped by a signal after " + std::to_string(deleted) + " of the " + std::to_string(of) +
         " sources: the other " + std::to_string(of - deleted) +
         " stay; run the command again for them.";
}

// What a forget is to delete, from its first read.
struct ForgetCount {
  StoredValue first_login;     // the user's, or NULL
  int64_t schema_version = 0;  // as checked (not a dry run)
  int64_t matched = 0;         // the rows that match now (not a dry run)
  int64_t last_id = 0;         // the highest id now: a row added later stays
};

// The first read of a forget: the plugin's tables, for a real forget nothing the plugin
// does not make, the user's first login and the highest id, in one short read; then the
// rows to delete, counted in reads of a piece each (RunEachRead) by id. Raises
// HistoryError for an unknown uid.
ForgetCount CountForget(const HistoryDatabase &file, const ForgetRequest &request,
                        const std::string &condition) {
  ForgetCount count;
  {
    // Every statement of the read ends with it, before the turn is given back: a
    // statement left stepped would keep the file's read lock past the transaction.
    const history_turns::ScopedTurn turn(file.turns(),
                                         Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs));
    const Transaction read(file, Access::kRead);
    RequirePluginTables(file);
    if (!request.dry_run) count.schema_version = CheckWritableSchema(file);
    Statement known(file,
                    "SELECT (SELECT timestamp FROM first_login WHERE uid = ?1), "
                    "EXISTS (SELECT 1 FROM login WHERE uid = ?1), (SELECT max(id) FROM login);");
    known.Bind(1, request.uid);
    known.Step();
    count.first_login = ReadColumn(known.handle(), 0);
    if (count.first_login.kind == StoredValue::Kind::kNull &&
        sqlite3_column_int(known.handle(), 1) == 0) {
      throw HistoryError(file.path() + ": no user with uid " + std::to_string(request.uid));
    }
    // What the forget deletes: the rows that match now. A row the plugin adds later has a
    // higher id (AUTOINCREMENT never gives one again) and stays.
    count.last_id = sqlite3_column_int64(known.handle(), 2);
  }
  if (request.dry_run) return count;
  Statement piece(file, ("SELECT count(*), max(id) FROM (SELECT id FROM login WHERE " + condition +
                         " AND id > ?3 AND id <= ?4 ORDER BY id LIMIT ?5);")
                            .c_str());
  int64_t after = 0;
  RunEachRead(file, [&](int64_t limit) {
    BindSelector(piece, request);
    piece.Bind(3, after).Bind(4, count.last_id).Bind(5, limit);
    piece.Step();
    const int64_t matched = sqlite3_column_int64(piece.handle(), 0);
    if (matched != 0) after = sqlite3_column_int64(piece.handle(), 1);
    piece.Reset();
    count.matched += matched;
    return matched;
  });
  return count;
}

// What a forget did, or would do.
struct ForgetDone {
  BatchesRun run;
  int64_t matched = 0;       // the rows it set out to delete
  int64_t first_logins = 0;  // first logins deleted (restart_learning)
};

// Deletes the rows counted in batches, collecting each into `listed`; the first login
// goes with the last of them (restart_learning). Raises HistoryError(`nothing`) when the
// rows are gone before the first batch.
ForgetDone DeleteForgotten(const HistoryDatabase &file, const ForgetRequest &request,
                           const std::string &condition, const ForgetCount &count,
                           const std::string &nothing, CollectedSources &listed) {
  ForgetDone done;
  done.matched = count.matched;
  Statement remove(file, ("DELETE FROM login WHERE id IN (SELECT id FROM login WHERE " + condition +
                          " AND id <= ?3 LIMIT ?4) RETURNING " + kSourceColumns + ";")
                             .c_str());
  const auto batch = [&](int64_t limit) {
    BindSelector(remove, request);
    remove.Bind(3, count.last_id).Bind(4, limit);
    int64_t deleted = 0;
    while (remove.Step()) {
      listed.Add(remove.handle());
      ++deleted;
    }
    remove.Reset();
    if (deleted == 0 && done.run.deleted == 0) throw HistoryError(nothing);  // gone meanwhile
    // The first login goes with the last of the sources, so that a forget stopped
    // earlier leaves the learning window as it was.
    if (deleted < limit && request.restart_learning) {
      Statement restart(file, "DELETE FROM first_login WHERE uid = ?1;");
      restart.Bind(1, request.uid);
      restart.Run();
      done.first_logins = sqlite3_changes64(file.handle());
    }
    return deleted;
  };
  RunBatches(file, count.schema_version, batch, "forgotten", count.matched, done.run);
  return done;
}

// The rows a forget deleted, newest first, under their header.
void PrintForgotten(std::FILE *out, const ForgetRequest &request, CollectedSources &listed) {
  Print(out, std::string(request.dry_run ? "would forget" : "forgot") + ":");
  ColumnWriter columns(out, request.aligned, SourceHeader());
  listed.ForEachNewestFirst(
      [&](const SourceRow &row) { columns.Row(SourceCells(row, request.show_tokens)); });
  columns.Finish();
}

// The last line of a forget: what it deleted, and what that does to the learning window.
std::string ForgetSummary(const ForgetRequest &request, const StoredValue &first_login,
                          const ForgetDone &done) {
  const std::string uid = std::to_string(request.uid);
  const std::string did = request.dry_run ? "would forget " : "forgot ";
  std::string summary = "uid " + uid + ": " + did + Sources(done.run.deleted) + ".";
  if (done.run.stopped) {
    summary += StoppedText(done.run.deleted, done.matched);
    if (request.restart_learning) summary += " Its first login stays until then.";
  } else if (request.restart_learning) {
    if (done.first_logins != 0) {
      summary += std::string(request.dry_run ? " Would delete" : " Deleted") +
                 " its first login (" + CellTime(first_login) +
                 "): the learning window starts again at the user's next login, and no login of "
                 "uid " +
                 uid + " will be reported for the 14 days after it.";
    } else {
      summary += " It had no first login: its learning window starts at its next login anyway.";
    }
  } else if (first_login.kind != StoredValue::Kind::kNull) {
    summary += " Its first login (" + CellTime(first_login) +
               ") stays, so the learning window does not start again: the next login from a "
               "forgotten source is reported.";
  }
  if (request.dry_run) summary += " Nothing changed (--dry-run).";
  return summary;
}

// What a prune is to delete, from its first read.
struct PruneCount {
  int64_t rows = 0;            // the rows older than the time
  int64_t users = 0;           // their users
  int64_t emptied = 0;         // the users left without a source
  int64_t schema_version = 0;  // as checked (not a dry run)
  int64_t last_id = 0;         // the highest id now: a row added later stays
};

// SQLite's order of two values of a column (BINARY collation): numbers (integer or real,
// by value) before texts (by their bytes) before blobs (by their bytes). Negative, 0 or
// positive. No NULL comes here: table login's uid is NOT NULL.
int CompareValues(sqlite3_value *a, sqlite3_value *b) {
  const auto rank = [](sqlite3_value *value) {
    const int type = sqlite3_value_type(value);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? 1 : type == SQLITE_TEXT ? 2 : 3;
  };
  if (rank(a) != rank(b)) return rank(a) - rank(b);
  if (rank(a) == 1) {
    if (sqlite3_value_type(a) == SQLITE_INTEGER && sqlite3_value_type(b) == SQLITE_INTEGER) {
      const int64_t x = sqlite3_value_int64(a);
      const int64_t y = sqlite3_value_int64(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    const auto number = [](sqlite3_value *value) {
      return sqlite3_value_type(value) == SQLITE_INTEGER
                 ? static_cast<long double>(sqlite3_value_int64(value))
                 : static_cast<long double>(sqlite3_value_double(value));
    };
    const long double x = number(a);
    const long double y = number(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int a_bytes = sqlite3_value_bytes(a);
  const int b_bytes = sqlite3_value_bytes(b);
  const void *a_data =
      rank(a) == 2 ? static_cast<const void *>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
  const void *b_data =
      rank(b) == 2 ? static_cast<const void *>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
  const int common = std::memcmp(a_data, b_data, static_cast<size_t>(std::min(a_bytes, b_bytes)));
  return common != 0 ? common : a_bytes - b_bytes;
}

struct ValueFree {
  void operator()(sqlite3_value *value) const { sqlite3_value_free(value); }
};
using OwnedValue = std::unique_ptr<sqlite3_value, ValueFree>;

// The SELECT of `columns` of the first `limit` rows of table login after the place
// (`uid`, `id`) in the order of the uid index, (uid, id), that meet `condition` (empty,
// or " AND ..."): the rest of the user at that place, then the users after it. Each part
// is a search of the index (a row value "(uid, id) > (?, ?)" would seek to the uid alone
// and read every row of that user again) bounded by the limit.
std::string RowsAfter(const std::string &columns, const char *uid, const char *id,
                      const std::string &condition, const char *limit) {
  const std::string part = "SELECT * FROM (SELECT " + columns + " FROM login WHERE uid ";
  return part + "= " + uid + " AND id > " + id + condition + " ORDER BY id LIMIT " + limit +
         ") UNION ALL " + part + "> " + uid + condition + " ORDER BY uid, id LIMIT " + limit +
         ") ORDER BY uid, id LIMIT " + limit;
}

// A place in the order of the uid index, (uid, id), as a walk through it left it: before
// every row at first. The uid is kept as SQLite holds it (any storage class).
class RowKey {
 public:
  // Binds the key to the parameters `uid_index` and `id_index` of `statement`, for
  // RowsAfter. Before the first row the uid is -Inf: no number or text sorts below it (and
  // a NULL would make every comparison NULL).
  void Bind(Statement &statement, int uid_index, int id_index) const {
    if (uid_) {
      sqlite3_bind_value(statement.handle(), uid_index, uid_.get());
    } else {
      sqlite3_bind_double(statement.handle(), uid_index, -std::numeric_limits<double>::infinity());
    }
    statement.Bind(id_index, id_);
  }
  // Whether the key is past the first row and its uid equals the uid in column `uid_column`
  // of `row`.
  bool SameUid(sqlite3_stmt *row, int uid_column) const {
    return uid_ && CompareValues(uid_.get(), sqlite3_column_value(row, uid_column)) == 0;
  }
  // Moves the key to the row's (uid, id) in columns `uid_column` and `id_column` when that
  // is further on. Raises HistoryError when memory runs out.
  void Advance(sqlite3_stmt *row, int uid_column, int id_column) {
    sqlite3_value *uid = sqlite3_column_value(row, uid_column);
    const int64_t id = sqlite3_column_int64(row, id_column);
    if (uid_) {
      const int order = CompareValues(uid, uid_.get());
      if (order < 0 || (order == 0 && id <= id_)) return;
    }
    uid_.reset(sqlite3_value_dup(uid));
    if (!uid_) throw HistoryError("out of memory");
    id_ = id;
  }

 private:
  OwnedValue uid_;
  int64_t id_ = 0;
};

// The first read of a prune: the plugin's tables, for a real prune nothing the plugin
// does not make, and the highest id, in one short read; then the counts, in reads of a
// piece each (RunEachRead) that walk the rows in the order of the uid index, (uid, id),
// each piece from where the one before ended. A user's rows are next to one another in
// that order, so a user whose rows span two pieces is the last of the one and the first
// of the next. What the counts see is what the prune deletes: the rows up to the highest
// id then, older than `before` when they are read; a user keeps a source when any of its
// rows (one the plugin adds meanwhile included) is not older.
PruneCount CountPrune(const HistoryDatabase &file, int64_t before, bool dry_run) {
  PruneCount count;
  {
    const history_turns::ScopedTurn turn(file.turns(),
                                         Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs));
    const Transaction read(file, Access::kRead);
    RequirePluginTables(file);
    if (!dry_run) count.schema_version = CheckWritableSchema(file);
    Statement last(file, "SELECT max(id) FROM login;");
    last.Step();
    count.last_id = sqlite3_column_int64(last.handle(), 0);
  }
  // Per user of the piece, in the index's order: its uid, its rows, those of them to delete,
  // and its highest id; the last of them is where the piece ended.
  Statement piece(
      file, ("SELECT uid, count(*), sum(old), max(id) FROM (" +
             RowsAfter("uid, id, id <= ?3 AND last_timestamp < ?5 AS old", "?1", "?2", "", "?4") +
             ") GROUP BY uid ORDER BY uid;")
                .c_str());
  RowKey after;
  int64_t user_rows = 0;  // of the user the last piece ended with
  int64_t user_old = 0;
  const auto close_user = [&count, &user_rows, &user_old] {
    if (user_rows == 0) return;
    if (user_old != 0) ++count.users;
    if (user_old == user_rows) ++count.emptied;
    user_rows = user_old = 0;
  };
  RunEachRead(file, [&](int64_t limit) {
    after.Bind(piece, 1, 2);
    piece.Bind(3, count.last_id).Bind(4, limit).Bind(5, before);
    int64_t read = 0;
    while (piece.Step()) {
      sqlite3_stmt *row = piece.handle();
      const int64_t rows = sqlite3_column_int64(row, 1);
      const int64_t old = sqlite3_column_int64(row, 2);
      if (!after.SameUid(row, 0)) close_user();
      user_rows += rows;
      user_old += old;
      count.rows += old;
      read += rows;
      after.Advance(row, 0, 3);
    }
    piece.Reset();
    return read;
  });
  close_user();
  return count;
}

// The line of a prune: what it deleted, of how many users, and what stays.
std::string PruneSummary(int64_t before, bool dry_run, const PruneCount &count,
                         const BatchesRun &run) {
  std::string summary = std::string(dry_run ? "would delete " : "deleted ") + Sources(run.deleted) +
                        " of " + std::to_string(count.users) +
                        (count.users == 1 ? " user" : " users") + " whose last login is before " +
                        FormatUtc(before);
  if (count.emptied != 0) {
    summary += "; " + std::to_string(count.emptied) +
               (count.emptied == 1 ? " user keeps" : " users keep") + " no source";
  }
  summary += "; first logins stay.";
  if (run.stopped) {
    summary += StoppedText(run.deleted, count.rows);
  } else if (run.deleted != count.rows) {
    summary += " " + std::to_string(count.rows - run.deleted) +
               " of the sources counted were used again, or deleted by another command, while "
               "prune ran: they stay.";
  }
  if (dry_run) summary += " Nothing changed (--dry-run).";
  return summary;
}

}  // namespace

void RequestStop() { stop_requested = 1; }

bool StoppedEarly() { return stopped_early; }

int64_t Forget(const HistoryDatabase &file, const ForgetRequest &request, std::FILE *out) {
  const std::string condition = Condition(request.selector);
  const ForgetCount count = CountForget(file, request, condition);
  const std::string nothing = file.path() + ": uid " + std::to_string(request.uid) + " has no " +
                              SelectorText(request) + "; nothing changed";
  CollectedSources listed(file);
  ForgetDone done;
  if (request.dry_run) {
    done.run.deleted = listed.CopyMatching(
        condition, [&request](Statement &copy) { BindSelector(copy, request); });
    done.matched = done.run.deleted;
    if (request.restart_learning) {
      done.first_logins = count.first_login.kind == StoredValue::Kind::kNull ? 0 : 1;
    }
  } else {
    if (count.matched == 0) throw HistoryError(nothing);
    done = DeleteForgotten(file, request, condition, count, nothing, listed);
  }
  if (done.run.deleted == 0) throw HistoryError(nothing);
  PrintForgotten(out, request, listed);
  Print(out, ForgetSummary(request, count.first_login, done));
  return done.run.deleted;
}

int64_t Prune(const HistoryDatabase &file, int64_t before, bool dry_run, std::FILE *out) {
  const PruneCount count = CountPrune(file, before, dry_run);
  BatchesRun run;
  if (!dry_run && count.rows != 0) {
    // In the order of the uid index, (uid, id), from where the batch before ended: a
    // user's rows are next to one another in each of the indexes (all of which start with
    // the uid), so a batch changes about one page of each index per user rather than one
    // per row, and its commit writes that much less. The rows before it that stay are not
    // read again. A row the plugin refreshes in the meantime is seen recently and stays.
    Statement remove(
        file, ("DELETE FROM login WHERE id IN (SELECT id FROM (" +
               RowsAfter("uid, id", "?5", "?2", " AND id <= ?3 AND last_timestamp < ?1", "?4") +
               ")) RETURNING uid, id;")
                  .c_str());
    RowKey after;
    const auto batch = [&](int64_t limit) {
      after.Bind(remove, 5, 2);
      remove.Bind(1, before).Bind(3, count.last_id).Bind(4, limit);
      int64_t deleted = 0;
      while (remove.Step()) {
        after.Advance(remove.handle(), 0, 1);
        ++deleted;
      }
      remove.Reset();
      return deleted;
    };
    RunBatches(file, count.schema_version, batch, "deleted", count.rows, run);
  } else {
    run.deleted = count.rows;
  }
  Print(out, PruneSummary(before, dry_run, count, run));
  return run.deleted;
}

}  // namespace login_history
