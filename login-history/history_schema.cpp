#include "history_schema.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "history_error.h"
#include "history_format/schema.h"
#include "stored_value.h"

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

struct SchemaObject {
  std::string name, type, sql;
};

// Every object of the schema but the ones SQLite makes of its own accord (the table of
// AUTOINCREMENT's counters, the indexes of UNIQUE and PRIMARY KEY constraints, the tables
// of ANALYZE's statistics, none of which holds code), in the order they were made. Told
// apart by type and SQL as well as name: a crafted schema can give any object any name
// (a virtual table called sqlite_stat1, say).
std::vector<SchemaObject> Objects(sqlite3 *db, const HistoryDatabase &file) {
  Query query(db, file,
              "SELECT name, type, sql FROM sqlite_master WHERE NOT ("
              "(type = 'table' AND name IN ('sqlite_sequence', 'sqlite_stat1', 'sqlite_stat4') "
              "AND sql LIKE 'CREATE TABLE %') OR "
              "(type = 'index' AND sql IS NULL AND name LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\')"
              ") ORDER BY rowid;");
  std::vector<SchemaObject> objects;
  while (query.Step()) objects.push_back({query.Text(0), query.Text(1), query.Text(2)});
  return objects;
}

// A name or SQL text of the file as it can be shown: control bytes escaped.
std::string Shown(const std::string &text) {
  return CellText(StoredValue{StoredValue::Kind::kText, 0, text});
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
  for (const auto &object : Objects(file.handle(), file)) present[object.name] = object.type;
  for (const auto &object : Objects(expected.db, file)) {
    const std::string &name = object.name;
    if (object.type != "table") continue;
    const auto found = present.find(name);
    if (found == present.end()) {
      findings.push_back({Severity::kProblem, "table " + name + " is missing"});
      continue;
    }
    if (found->second != "table") {
      findings.push_back(
          {Severity::kProblem, name + " is a " + Shown(found->second) + ", not a table"});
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

// Everything in the schema that the plugin does not make, or makes otherwise: tables and
// columns, indexes of the plugin's names on other columns, objects of other names
// (triggers, views, tables, indexes), and objects of the plugin's names whose SQL is not
// the plugin's (a CHECK, a generated column, an expression). All problems: login-history
// does not write to such a file. Notes: the plugin's indexes that are missing.
std::vector<Finding> CompareObjects(const HistoryDatabase &file, const ExpectedSchema &expected) {
  std::vector<Finding> findings = CompareTables(file, expected);
  const bool tables_differ = !findings.empty();

  const auto want = Indexes(expected.db, file);
  const auto have = Indexes(file.handle(), file);
  // The plugin makes its indexes unless the file's header says they are made.
  const bool marked =
      FirstInteger(file, abnormal_login::kSchemaVersionQuery) == abnormal_login::kSchemaVersion;
  std::set<std::string> differing;  // names already reported as made otherwise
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
                                                  Shown(found->second.definition) +
                                                  "; the plugin's is on " + shape.definition});
      differing.insert(name);
    }
  }
  std::map<std::string, SchemaObject> expected_objects;
  for (auto &object : Objects(expected.db, file)) expected_objects[object.name] = object;
  for (const SchemaObject &object : Objects(file.handle(), file)) {
    const auto plugins = expected_objects.find(object.name);
    if (plugins == expected_objects.end()) {
      findings.push_back({Severity::kProblem, "the file also holds " + Shown(object.type) + " " +
                                                  Shown(object.name) +
                                                  ", which the plugin does not make"});
    } else if (plugins->second.type == object.type && plugins->second.sql != object.sql &&
               differing.count(object.name) == 0 && !(object.type == "table" && tables_differ)) {
      findings.push_back(
          {Severity::kProblem, object.type + " " + object.name +
                                   " is not made as the plugin makes it: " + Shown(object.sql)});
    }
  }
  return findings;
}

void RaiseProblems(const HistoryDatabase &file, const std::string &what,
                   const std::vector<Finding> &findings) {
  std::string text;
  for (const Finding &finding : findings) {
    if (finding.severity == Severity::kProblem) text += (text.empty() ? "" : "; ") + finding.text;
  }
  if (!text.empty()) throw HistoryError(file.path() + ": " + what + text);
}

}  // namespace

std::vector<Finding> CompareSchema(const HistoryDatabase &file) {
  const ExpectedSchema expected;
  std::vector<Finding> findings = CompareObjects(file, expected);
  if (!CompareTables(file, expected).empty()) return findings;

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
  RaiseProblems(file, "not the plugin's login history: ", CompareTables(file, expected));
}

void RequireOnlyPluginObjects(const HistoryDatabase &file) {
  const ExpectedSchema expected;
  RequirePluginTables(file);
  RaiseProblems(file,
                "holds what the plugin does not make, so login-history does not write to it "
                "(login-history check lists it; nothing changed): ",
                CompareObjects(file, expected));
}

int64_t SchemaVersion(const HistoryDatabase &file) {
  return FirstInteger(file, "PRAGMA schema_version;");
}

}  // namespace login_history
