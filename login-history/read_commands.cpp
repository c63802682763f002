#include "read_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "collected_sources.h"
#include "history_error.h"
#include "history_records.h"
#include "history_schema.h"
#include "output.h"

namespace login_history {
namespace {

// Per uid: the first login, the number of sources and the last login, in one pass over
// each table.
constexpr char kUsersQuery[] =
    "SELECT uid, max(first_login), sum(sources), max(last_login) FROM ("
    "SELECT uid, timestamp AS first_login, 0 AS sources, NULL AS last_login FROM first_login "
    "UNION ALL SELECT uid, NULL, count(*), max(last_timestamp) FROM login GROUP BY uid"
    ") GROUP BY uid ORDER BY uid;";

constexpr char kUserQuery[] =
    "SELECT (SELECT timestamp FROM first_login WHERE uid = ?1), "
    "(SELECT count(*) FROM login WHERE uid = ?1), "
    "(SELECT max(last_timestamp) FROM login WHERE uid = ?1);";

const std::string kSourcesAfter =
    std::string("SELECT ") + kSourceColumns + " FROM login WHERE id > ?1 ORDER BY id LIMIT ?2;";

}  // namespace

void ListUsers(const HistoryDatabase &file, const OutputStyle &style, int64_t now, std::FILE *out) {
  Transaction read(file, Access::kRead);
  RequirePluginTables(file);
  Statement users(file, kUsersQuery);
  std::optional<ColumnWriter> columns;
  if (!style.json) columns.emplace(out, style.aligned, UserHeader());
  while (users.Step()) {
    UserSummary user;
    user.uid = ReadColumn(users.handle(), 0);
    user.first_login = ReadColumn(users.handle(), 1);
    user.sources = sqlite3_column_int64(users.handle(), 2);
    user.last_login = ReadColumn(users.handle(), 3);
    if (style.json) {
      WriteJsonLine(out, UserJson(user, now));
    } else {
      columns->Row(UserCells(user, now));
    }
  }
  if (columns) columns->Finish();
}

void ShowUser(const HistoryDatabase &file, int64_t uid, const OutputStyle &style, int64_t now,
              std::FILE *out) {
  UserSummary user;
  user.uid.kind = StoredValue::Kind::kInteger;
  user.uid.integer = uid;
  {
    Transaction read(file, Access::kRead);
    RequirePluginTables(file);
    Statement summary(file, kUserQuery);
    summary.Bind(1, uid);
    if (summary.Step()) {
      user.first_login = ReadColumn(summary.handle(), 0);
      user.sources = sqlite3_column_int64(summary.handle(), 1);
      user.last_login = ReadColumn(summary.handle(), 2);
    }
  }
  if (user.first_login.kind == StoredValue::Kind::kNull && user.sources == 0) {
    throw HistoryError(file.path() + ": no user with uid " + std::to_string(uid));
  }
  if (style.json) {
    WriteJsonLine(out, UserJson(user, now));
  } else {
    const std::string line = UserLine(user, now) + "\n";
    std::fputs(line.c_str(), out);
  }
  if (user.sources == 0) return;
  // Copied in short reads and sorted in the temporary table: the plugin waits for one
  // batch at most, however many sources the user has.
  CollectedSources sources(file);
  sources.CopyMatching("uid = ?1", [uid](Statement &copy) { copy.Bind(1, uid); });
  std::optional<ColumnWriter> columns;
  if (!style.json) columns.emplace(out, style.aligned, SourceHeader());
  sources.ForEachNewestFirst([&](const SourceRow &row) {
    if (style.json) {
      WriteJsonLine(out, SourceJson(row, style.show_tokens));
    } else {
      columns->Row(SourceCells(row, style.show_tokens));
    }
  });
  if (columns) columns->Finish();
}

void ExportSources(const HistoryDatabase &file, ExportFormat format, bool show_tokens,
                   std::FILE *out) {
  {
    Transaction read(file, Access::kRead);
    RequirePluginTables(file);
  }
  if (format == ExportFormat::kCsv) std::fputs(SourceCsvHeader().c_str(), out);
  Statement batch(file, kSourcesAfter.c_str());
  std::vector<SourceRow> rows;
  rows.reserve(kExportBatchRows);
  int64_t last_id = -1;
  do {
    // Read a batch and let go of the file before writing it: a reader of the output that
    // is slow, or stops, must not keep the plugin waiting.
    rows.clear();
    {
      Transaction read(file, Access::kRead);
      batch.Bind(1, last_id).Bind(2, static_cast<int64_t>(kExportBatchRows));
      while (batch.Step()) rows.push_back(ReadSourceRow(batch.handle()));
      batch.Reset();
      read.Commit();
    }
    for (const SourceRow &row : rows) {
      if (format == ExportFormat::kCsv) {
        const std::string line = SourceCsvLine(row, show_tokens);
        std::fwrite(line.data(), 1, line.size(), out);
      } else {
        WriteJsonLine(out, SourceJson(row, show_tokens));
      }
    }
    if (!rows.empty()) last_id = rows.back().id.integer;
    if (std::ferror(out)) return;  // the caller reports the failed write
  } while (rows.size() == static_cast<size_t>(kExportBatchRows));
}

int CheckHistory(const HistoryDatabase &file, bool json, std::FILE *out) {
  std::vector<Finding> findings;
  {
    Transaction read(file, Access::kRead);
    findings = CompareSchema(file);
    for (Finding &finding : CheckIntegrity(file)) findings.push_back(std::move(finding));
    read.Commit();
  }
  int problems = 0, notes = 0;
  for (const Finding &finding : findings) {
    const bool problem = finding.severity == Finding::Severity::kProblem;
    (problem ? problems : notes) += 1;
    if (json) {
      Json::Value line(Json::objectValue);
      line["severity"] = problem ? "problem" : "note";
      line["text"] = finding.text;
      WriteJsonLine(out, line);
    } else {
      const std::string line = std::string(problem ? "problem: " : "note: ") + finding.text + "\n";
      std::fputs(line.c_str(), out);
    }
  }
  if (json) {
    Json::Value summary(Json::objectValue);
    summary["file"] = file.path();
    summary["problems"] = problems;
    summary["notes"] = notes;
    WriteJsonLine(out, summary);
  } else {
    std::string line = file.path() + ": ";
    line += problems == 0 ? "sound: integrity ok, tables as the plugin makes them"
                          : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
    if (notes != 0) line += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
    line += "\n";
    std::fputs(line.c_str(), out);
  }
  return problems;
}

}  // namespace login_history
