#include "write_commands.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// The batches of a long write: each deletes up to `limit` rows in a transaction of its own
// and gives how many it deleted; the rows-per-batch follow the time a batch held the write
// lock (its commit included), so that each holds it for about kBatchTime.
constexpr auto kBatchTime = std::chrono::milliseconds(50);
constexpr int64_t kFirstBatchRows = 1000;
constexpr int64_t kFewestBatchRows = 100;
constexpr int64_t kMostBatchRows = 20000;
// How long a batch waits for the write lock in one turn.
constexpr auto kLockWaitInTurn = std::chrono::milliseconds(250);

struct BatchesRun {
  int64_t deleted = 0;
  bool stopped = false;  // a stop was requested before the work was done
};

// Runs `batch` until it deletes fewer rows than it was allowed, each run in one turn of
// the plugin's queue and one BEGIN IMMEDIATE transaction, committed (durably, in the
// plugin's journal settings) before the next: between two batches the plugin's callers
// that queued meanwhile take their turns. Before each batch the schema is checked again
// when it changed since `schema_version`. `run` says what is done so far, also when a
// batch raises (that batch is rolled back; the earlier ones stay).
void RunEachBatch(const HistoryDatabase &file, int64_t schema_version,
                  const std::function<int64_t(int64_t limit)> &batch, BatchesRun &run) {
  int64_t limit = kFirstBatchRows;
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
    // What the plugin's callers wait for: the batch from its lock to its commit.
    const Clock::time_point start = Clock::now();
    if (SchemaVersion(file) != schema_version) {
      RequireOnlyPluginObjects(file);
      schema_version = SchemaVersion(file);
    }
    const int64_t deleted = batch(limit);
    write->Commit();
    run.deleted += deleted;
    if (deleted < limit) return;
    const auto took = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    const int64_t wanted =
        limit * std::chrono::duration_cast<std::chrono::microseconds>(kBatchTime).count() / took;
    limit = std::clamp(std::clamp(wanted, limit / 2, limit * 2), kFewestBatchRows, kMostBatchRows);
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
// does not make, the user's first login, and the rows to delete. Raises HistoryError for
// an unknown uid.
ForgetCount CountForget(const HistoryDatabase &file, const ForgetRequest &request,
                        const std::string &condition) {
  ForgetCount count;
  Transaction read(file, Access::kRead);
  RequirePluginTables(file);
  if (!request.dry_run) count.schema_version = CheckWritableSchema(file);
  Statement known(file,
                  "SELECT (SELECT timestamp FROM first_login WHERE uid = ?1), "
                  "EXISTS (SELECT 1 FROM login WHERE uid = ?1);");
  known.Bind(1, request.uid);
  known.Step();
  count.first_login = ReadColumn(known.handle(), 0);
  if (count.first_login.kind == StoredValue::Kind::kNull &&
      sqlite3_column_int(known.handle(), 1) == 0) {
    throw HistoryError(file.path() + ": no user with uid " + std::to_string(request.uid));
  }
  if (request.dry_run) return count;
  // What the forget deletes: the rows that match now. A row the plugin adds later has a
  // higher id (AUTOINCREMENT never gives one again) and stays.
  Statement rows(
      file,
      ("SELECT count(*), (SELECT max(id) FROM login) FROM login WHERE " + condition + ";").c_str());
  BindSelector(rows, request);
  rows.Step();
  count.matched = sqlite3_column_int64(rows.handle(), 0);
  count.last_id = sqlite3_column_int64(rows.handle(), 1);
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

// The first read of a prune: the plugin's tables, for a real prune nothing the plugin
// does not make, and the counts.
PruneCount CountPrune(const HistoryDatabase &file, int64_t before, bool dry_run) {
  PruneCount count;
  Transaction read(file, Access::kRead);
  RequirePluginTables(file);
  if (!dry_run) count.schema_version = CheckWritableSchema(file);
  Statement rows(file,
                 "SELECT count(*), count(DISTINCT uid), (SELECT max(id) FROM login), "
                 "(SELECT count(*) FROM (SELECT uid FROM login GROUP BY uid "
                 "HAVING max(last_timestamp) < ?1)) FROM login WHERE last_timestamp < ?1;");
  rows.Bind(1, before);
  rows.Step();
  count.rows = sqlite3_column_int64(rows.handle(), 0);
  count.users = sqlite3_column_int64(rows.handle(), 1);
  count.last_id = sqlite3_column_int64(rows.handle(), 2);
  count.emptied = sqlite3_column_int64(rows.handle(), 3);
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
    // By id, from where the batch before ended: the rows before it that stay are not read
    // again. A row the plugin refreshes in the meantime is seen recently and stays.
    Statement remove(file,
                     "DELETE FROM login WHERE id IN (SELECT id FROM login WHERE id > ?2 AND "
                     "id <= ?3 AND last_timestamp < ?1 ORDER BY id LIMIT ?4) RETURNING id;");
    int64_t after = -1;
    const auto batch = [&](int64_t limit) {
      remove.Bind(1, before).Bind(2, after).Bind(3, count.last_id).Bind(4, limit);
      int64_t deleted = 0;
      while (remove.Step()) {
        after = std::max<int64_t>(after, sqlite3_column_int64(remove.handle(), 0));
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
