#include "read_commands.h"

#include <optional>
#include <string>
#include <utility>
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
    ") GROUP BY uid ORDER BY uid";

// The summaries of users, kept in the temporary database until they are written; dropped
// with the owner.
constexpr char kDropListed[] = "DROP TABLE IF EXISTS temp.listed_users;";

class ListedUsers {
 public:
  explicit ListedUsers(const HistoryDatabase &file) : file_(file) {
    file.Execute(kDropListed);
    file.Execute("CREATE TEMP TABLE listed_users(uid, first_login, sources, last_login);");
  }
  ~ListedUsers() { sqlite3_exec(file_.handle(), kDropListed, nullptr, nullptr, nullptr); }
  ListedUsers(const ListedUsers &) = delete;
  ListedUsers &operator=(const ListedUsers &) = delete;

  // Copies every user's summary, in the read transaction the caller holds.
  void Copy() const {
    Statement copy(file_,
                   (std::string("INSERT INTO temp.listed_users ") + kUsersQuery + ";").c_str());
    copy.Run();
  }

  // Calls `each` with every summary, by uid. Reads the temporary table only.
  template <typename Each>
  void ForEach(const Each &each) const {
    Statement users(file_,
                    "SELECT uid, first_login, sources, last_login FROM temp.listed_users "
                    "ORDER BY rowid;");
    while (users.Step()) {
      UserSummary user;
      user.uid = ReadColumn(users.handle(), 0);
      user.first_login = ReadColumn(users.handle(), 1);
      user.sources = sqlite3_column_int64(users.handle(), 2);
      user.last_login = ReadColumn(users.handle(), 3);
      each(user);
    }
  }

 private:
  const HistoryDatabase &file_;
};

constexpr char kUserQuery[] =
    "SELECT (SELECT timestamp FROM first_login WHERE uid = ?1), "
    "(SELECT count(*) FROM login WHERE uid = ?1), "
    "(SELECT max(last_timestamp) FROM login WHERE uid = ?1);";

const std::string kSourcesAfter =
    std::string("SELECT ") + kSourceColumns + " FROM login WHERE id > ?1 ORDER BY id LIMIT ?2;";

// The one place where a read command's output turns into JSON Lines or text: each record
// is made only in the form written. With a header, the text form is columns
// (ColumnWriter); without one, lines. The stream is borrowed.
class Listing {
 public:
  Listing(std::FILE *out, bool json, bool aligned, std::vector<std::string> header = {})
      : out_(out), json_(json) {
    if (!json_ && !header.empty()) columns_.emplace(out, aligned, std::move(header));
  }

  // A row of the listing: make_json() as one JSON line, or make_cells() as a row of
  // columns.
  template <typename MakeJson, typename MakeCells>
  void Row(const MakeJson &make_json, const MakeCells &make_cells) {
    if (json_) {
      WriteJsonLine(out_, make_json());
    } else {
      columns_->Row(make_cells());
    }
  }

  // A line outside the columns: make_json() as one JSON line, or make_text() and a line
  // end.
  template <typename MakeJson, typename MakeText>
  void Line(const MakeJson &make_json, const MakeText &make_text) {
    if (json_) {
      WriteJsonLine(out_, make_json());
    } else {
      const std::string line = make_text() + "\n";
      std::fputs(line.c_str(), out_);
    }
  }

  // Writes the columns kept (aligned). Call once, after the last row.
  void Finish() {
    if (columns_) columns_->Finish();
  }

 private:
  std::FILE *out_;
  bool json_;
  std::optional<ColumnWriter> columns_;  // text with a header only
};

}  // namespace

void ListUsers(const HistoryDatabase &file, const OutputStyle &style, AccountNames &names,
               int64_t now, std::FILE *out) {
  const ListedUsers listed(file);
  {
    Transaction read(file, Access::kRead);
    RequirePluginTables(file);
    listed.Copy();
    read.Commit();
  }
  Listing listing(out, style.json, style.aligned, UserHeader());
  listed.ForEach([&](UserSummary &user) {
    user.name = names.NameOf(user.uid);
    listing.Row([&] { return UserJson(user, now, style.zone); },
                [&] { return UserCells(user, now, style.zone); });
  });
  listing.Finish();
}

void ShowUser(const HistoryDatabase &file, int64_t uid, const OutputStyle &style,
              AccountNames &names, int64_t now, std::FILE *out) {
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
  user.name = names.NameOf(user.uid);
  if (user.first_login.kind == StoredValue::Kind::kNull && user.sources == 0) {
    throw HistoryError(file.path() + ": no user with uid " + std::to_string(uid) +
                       (user.name ? " (" + NameCell(user.name) + ")" : std::string()));
  }
  Listing(out, style.json, style.aligned)
      .Line([&] { return UserJson(user, now, style.zone); },
            [&] { return UserLine(user, now, style.zone); });
  if (user.sources == 0) return;
  // Copied in short reads and sorted in the temporary table: the plugin waits for one
  // batch at most, however many sources the user has.
  CollectedSources sources(file);
  sources.CopyMatching("uid = ?1", [uid](Statement &copy) { copy.Bind(1, uid); });
  Listing listing(out, style.json, style.aligned, SourceHeader());
  sources.ForEachNewestFirst([&](const SourceRow &row) {
    listing.Row(
        [&] { return SourceJson(row, style.show_tokens, names.NameOf(row.uid), style.zone); },
        [&] { return SourceCells(row, style.show_tokens, style.zone); });
  });
  listing.Finish();
}

void ExportSources(const HistoryDatabase &file, ExportFormat format, const OutputStyle &style,
                   AccountNames &names, std::FILE *out) {
  {
    Transaction read(file, Access::kRead);
    RequirePluginTables(file);
  }
  if (format == ExportFormat::kCsv) std::fputs(SourceCsvHeader(style.zone).c_str(), out);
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
      const AccountName name = names.NameOf(row.uid);
      if (format == ExportFormat::kCsv) {
        const std::string line = SourceCsvLine(row, style.show_tokens, name, style.zone);
        std::fwrite(line.data(), 1, line.size(), out);
      } else {
        WriteJsonLine(out, SourceJson(row, style.show_tokens, name, style.zone));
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
  return ReportFindings(file.path(), findings, json, out);
}

int ReportFindings(const std::string &path, const std::vector<Finding> &findings, bool json,
                   std::FILE *out) {
  Listing listing(out, json, /*aligned=*/false);
  int problems = 0, notes = 0;
  for (const Finding &finding : findings) {
    const bool problem = finding.severity == Finding::Severity::kProblem;
    (problem ? problems : notes) += 1;
    listing.Line(
        [&] {
          Json::Value line(Json::objectValue);
          line["severity"] = problem ? "problem" : "note";
          line["text"] = finding.text;
          return line;
        },
        [&] { return std::string(problem ? "problem: " : "note: ") + finding.text; });
  }
  listing.Line(
      [&] {
        Json::Value summary(Json::objectValue);
        summary["file"] = path;
        summary["problems"] = problems;
        summary["notes"] = notes;
        return summary;
      },
      [&] {
        std::string line = path + ": ";
        line += problems == 0
                    ? "sound: integrity ok, tables as the plugin makes them"
                    : std::to_string(problems) + (problems == 1 ? " problem" : " problems");
        if (notes != 0) line += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
        return line;
      });
  return problems;
}

}  // namespace login_history
