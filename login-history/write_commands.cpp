#include "write_commands.h"

#include <optional>
#include <string>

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

}  // namespace

int64_t Forget(const HistoryDatabase &file, const ForgetRequest &request, std::FILE *out) {
  Transaction transaction(file, request.dry_run ? Access::kRead : Access::kWrite);
  RequirePluginTables(file);
  const std::string uid = std::to_string(request.uid);

  StoredValue first_login;
  {
    Statement known(file,
                    "SELECT (SELECT timestamp FROM first_login WHERE uid = ?1), "
                    "EXISTS (SELECT 1 FROM login WHERE uid = ?1);");
    known.Bind(1, request.uid);
    known.Step();
    first_login = ReadColumn(known.handle(), 0);
    if (first_login.kind == StoredValue::Kind::kNull &&
        sqlite3_column_int(known.handle(), 1) == 0) {
      throw HistoryError(file.path() + ": no user with uid " + uid);
    }
  }

  const std::string condition = Condition(request.selector);
  int64_t matched = 0;
  {
    Statement rows(file, (std::string("SELECT ") + kSourceColumns + " FROM login WHERE " +
                          condition + " ORDER BY last_timestamp DESC, id DESC;")
                             .c_str());
    BindSelector(rows, request);
    std::optional<ColumnWriter> columns;
    while (rows.Step()) {
      if (!columns) {
        Print(out, std::string(request.dry_run ? "would forget" : "forgot") + ":");
        columns.emplace(out, request.aligned, SourceHeader());
      }
      columns->Row(SourceCells(ReadSourceRow(rows.handle()), request.show_tokens));
      ++matched;
    }
    if (columns) columns->Finish();
  }
  if (matched == 0) {
    throw HistoryError(file.path() + ": uid " + uid + " has no " + SelectorText(request) +
                       "; nothing changed");
  }

  int64_t first_logins = 0;
  if (!request.dry_run) {
    Statement remove(file, ("DELETE FROM login WHERE " + condition + ";").c_str());
    BindSelector(remove, request);
    remove.Run();
    if (sqlite3_changes64(file.handle()) != matched) {
      throw HistoryError(file.path() +
                         ": the rows changed while they were deleted; nothing changed");
    }
    if (request.restart_learning) {
      Statement restart(file, "DELETE FROM first_login WHERE uid = ?1;");
      restart.Bind(1, request.uid);
      restart.Run();
      first_logins = sqlite3_changes64(file.handle());
    }
    transaction.Commit();
  } else if (request.restart_learning) {
    first_logins = first_login.kind == StoredValue::Kind::kNull ? 0 : 1;
  }

  const std::string done = request.dry_run ? "would forget " : "forgot ";
  std::string summary = "uid " + uid + ": " + done + Sources(matched) + ".";
  if (request.restart_learning) {
    if (first_logins != 0) {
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
  Print(out, summary);
  return matched;
}

int64_t Prune(const HistoryDatabase &file, int64_t before, bool dry_run, std::FILE *out) {
  Transaction transaction(file, dry_run ? Access::kRead : Access::kWrite);
  RequirePluginTables(file);
  int64_t rows = 0, users = 0, emptied = 0;
  {
    Statement count(file,
                    "SELECT count(*), count(DISTINCT uid) FROM login WHERE last_timestamp < ?1;");
    count.Bind(1, before);
    count.Step();
    rows = sqlite3_column_int64(count.handle(), 0);
    users = sqlite3_column_int64(count.handle(), 1);
  }
  if (rows != 0) {
    Statement count(file,
                    "SELECT count(*) FROM (SELECT uid FROM login GROUP BY uid "
                    "HAVING max(last_timestamp) < ?1);");
    count.Bind(1, before);
    count.Step();
    emptied = sqlite3_column_int64(count.handle(), 0);
  }
  if (!dry_run && rows != 0) {
    Statement remove(file, "DELETE FROM login WHERE last_timestamp < ?1;");
    remove.Bind(1, before);
    remove.Run();
    if (sqlite3_changes64(file.handle()) != rows) {
      throw HistoryError(file.path() +
                         ": the rows changed while they were deleted; nothing changed");
    }
    transaction.Commit();
  }
  std::string summary = std::string(dry_run ? "would delete " : "deleted ") + Sources(rows) +
                        " of " + std::to_string(users) + (users == 1 ? " user" : " users") +
                        " whose last login is before " + FormatUtc(before);
  if (emptied != 0) {
    summary += "; " + std::to_string(emptied) + (emptied == 1 ? " user keeps" : " users keep") +
               " no source";
  }
  summary += "; first logins stay.";
  if (dry_run) summary += " Nothing changed (--dry-run).";
  Print(out, summary);
  return rows;
}

}  // namespace login_history
