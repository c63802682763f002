#include "history_schema.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "history_error.h"
#include "store/schema.h"

namespace login_history {
namespace {

using Severity = Finding::Severity;

// The plugin's schema in a fresh in-memory database.
struct ExpectedSchema {
  sqlite3 *db = nullptr;
  ExpectedSchema() {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      throw HistoryError("cannot make an in-memory database");
    }
    for (const char *statement : abnormal_login::kTableStatements) Run(statement);
    for (const char *statement : abnormal_login::kIndexStatements) Run(statement);
  }
  ~ExpectedSchema() { sqlite3_close(db); }
  ExpectedSchema(const ExpectedSchema &) = delete;
  ExpectedSchema &operator=(const ExpectedSchema &) = delete;
  void Run(const char *sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw HistoryError(std::string("the plugin's schema does not run: ") + sqlite3_errmsg(db));
    }
  }
};

// A statement on either database, raising HistoryError through the file's wording.
class Query {
 public:
  Query(sqlite3 *db, const HistoryDatabase &file, const char *sql) : db_(db), file_(file) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) Fail();
  }
  ~Query() { sqlite3_finalize(statement_); }
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;
  Query &Bind(const std::string &text) {
    sqlite3_bind_text(statement_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() {
    const int status = sqlite3_step(statement_);
    if (status == SQLITE_ROW) return true;
    if (status != SQLITE_DONE) Fail();
    return false;
  }
  std::string Text(int column) const {
    const unsigned char *text = sqlite3_column_text(statement_, column);
    return text != nullptr ? reinterpret_cast<const char *>(text) : std::string();
  }
  long long Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  [[noreturn]] void Fail() const {
    if (db_ == file_.handle()) file_.Fail("reading the schema");
    throw HistoryError(std::string("reading the plugin's schema: ") + sqlite3_errmsg(db_));
  }
  sqlite3 *db_;
  const HistoryDatabase &file_;
  sqlite3_stmt *statement_ = nullptr;
};

// name, type and constraints of each column, in order: "uid INTEGER NOT NULL".
std::vector<std::string> Columns(sqlite3 *db, const HistoryDatabase &file,
                                 const std::string &table) {
  Query query(db, file,
              "SELECT name, upper(type), \"notnull\", pk, dflt_value FROM pragma_table_info(?1) "
              "ORDER BY cid;");
  query.Bind(table);
  std::vector<std::string> columns;
  while (query.Step()) {
    std::string column = query.Text(0);
    if (!query.Text(1).empty()) column += " " + query.Text(1);
    if (query.Integer(2) != 0) column += " NOT NULL";
    if (query.Integer(3) != 0) column += " PRIMARY KEY";
    if (!query.IsNull(4)) column += " DEFAULT " + query.Text(4);
    columns.push_back(column);
  }
  return columns;
}

// Name and type of every object but SQLite's own, in the order they were made.
std::vector<std::pair<std::string, std::string>> Objects(sqlite3 *db, const HistoryDatabase &file) {
  Query query(db, file,
              "SELECT name, type FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
              "ORDER BY rowid;");
  std::vector<std::pair<std::string, std::string>> objects;
  while (query.Step()) objects.emplace_back(query.Text(0), query.Text(1));
  return objects;
}

struct IndexShape {
  std::string table;
  std::string definition;  // "login(uid, token)", with " UNIQUE" and " partial"
};

// The indexes that were made by CREATE INDEX, with their shapes, by name.
std::map<std::string, IndexShape> Indexes(sqlite3 *db, const HistoryDatabase &file) {
  std::map<std::string, IndexShape> indexes;
  Query tables(db, file, "SELECT name FROM sqlite_master WHERE type = 'table';");
  while (tables.Step()) {
    const std::string table = tables.Text(0);
    Query list(db, file,
               "SELECT name, \"unique\", partial FROM pragma_index_list(?1) WHERE origin = 'c';");
    list.Bind(table);
    while (list.Step()) {
      std::string definition = table + "(";
      Query columns(db, file, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno;");
      columns.Bind(list.Text(0));
      for (bool first = true; columns.Step(); first = false) {
        if (!first) definition += ", ";
        definition += columns.Text(0);
      }
      definition += ")";
      if (list.Integer(1) != 0) definition += " UNIQUE";
      if (list.Integer(2) != 0) definition += " partial";
      indexes[list.Text(0)] = IndexShape{table, definition};
    }
  }
  return indexes;
}

std::string Join(const std::vector<std::string> &parts) {
  std::string text;
  for (const std::string &part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Differences of tables and columns; all of them problems.
std::vector<Finding> CompareTables(const HistoryDatabase &file, const ExpectedSchema &expected) {
  std::vector<Finding> findings;
  std::map<std::string, std::string> present;
  for (const auto &[name, type] : Objects(file.handle(), file)) present[name] = type;
  for (const auto &[name, type] : Objects(expected.db, file)) {
    if (type != "table") continue;
    const auto found = present.find(name);
    if (found == present.end()) {
      findings.push_back({Severity::kProblem, "table " + name + " is missing"});
      continue;
    }
    if (found->second != "table") {
      findings.push_back({Severity::kProblem, name + " is a " + found->second + ", not a table"});
      continue;
    }
    const auto want = Columns(expected.db, file, name);
    const auto have = Columns(file.handle(), file, name);
    if (want != have) {
      findings.push_back({Severity::kProblem, "table " + name + " has columns (" + Join(have) +
                                                  "); the plugin's are (" + Join(want) + ")"});
    }
  }
  return findings;
}

// The integer in the first column of the first row that `sql` gives, or 0 without a row.
long long FirstInteger(const HistoryDatabase &file, const char *sql) {
  Query query(file.handle(), file, sql);
  return query.Step() ? query.Integer(0) : 0;
}

}  // namespace

std::vector<Finding> CompareSchema(const HistoryDatabase &file) {
  const ExpectedSchema expected;
  std::vector<Finding> findings = CompareTables(file, expected);
  const bool tables_sound = findings.empty();

  const auto want = Indexes(expected.db, file);
  const auto have = Indexes(file.handle(), file);
  // The plugin makes its indexes unless the file's header says they are made.
  const bool marked =
      FirstInteger(file, abnormal_login::kSchemaVersionQuery) == abnormal_login::kSchemaVersion;
  for (const auto &[name, shape] : want) {
    const auto found = have.find(name);
    if (found == have.end()) {
      findings.push_back(
          {Severity::kNote,
           "index " + name + " on " + shape.definition + " is missing; " +
               (marked ? "the file's user_version says its indexes are made, so the plugin "
                         "does not add it: set PRAGMA user_version = 0 and its next call does"
                       : "the plugin adds it on its next call")});
    } else if (found->second.definition != shape.definition) {
      findings.push_back({Severity::kProblem, "index " + name + " is on " +
                                                  found->second.definition +
                                                  "; the plugin's is on " + shape.definition});
    }
  }
  std::set<std::string> expected_names;
  for (const auto &object : Objects(expected.db, file)) expected_names.insert(object.first);
  for (const auto &[name, type] : Objects(file.handle(), file)) {
    if (expected_names.count(name) == 0) {
      findings.push_back({Severity::kNote, "the file also holds " + type + " " + name +
                                               ", which the plugin does not make"});
    }
  }
  if (!tables_sound) return findings;

  const long long odd_sources =
      FirstInteger(file,
                   "SELECT count(*) FROM login WHERE typeof(uid) <> 'integer' OR "
                   "typeof(last_timestamp) <> 'integer';");
  if (odd_sources != 0) {
    findings.push_back({Severity::kNote, std::to_string(odd_sources) +
                                             " source rows hold a uid or last login that is not "
                                             "a number (from events that gave no number)"});
  }
  const long long odd_users =
      FirstInteger(file,
                   "SELECT count(*) FROM first_login WHERE typeof(uid) <> 'integer' OR "
                   "typeof(timestamp) <> 'integer';");
  if (odd_users != 0) {
    findings.push_back(
        {Severity::kNote,
         std::to_string(odd_users) + " first logins hold a uid or time that is not a number"});
  }
  return findings;
}

std::vector<Finding> CheckIntegrity(const HistoryDatabase &file) {
  Query query(file.handle(), file, "PRAGMA integrity_check;");
  std::vector<Finding> findings;
  while (query.Step()) {
    const std::string line = query.Text(0);
    if (line != "ok") findings.push_back({Severity::kProblem, "integrity: " + line});
  }
  return findings;
}

void RequirePluginTables(const HistoryDatabase &file) {
  const ExpectedSchema expected;
  const std::vector<Finding> problems = CompareTables(file, expected);
  if (problems.empty()) return;
  std::string text;
  for (const Finding &problem : problems) text += (text.empty() ? "" : "; ") + problem.text;
  throw HistoryError(file.path() + ": not the plugin's login history: " + text);
}

}  // namespace login_history
