#include "kepadb.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "turn_lock.h"

#define KEPA_EXPORT __attribute__((visibility("default")))

struct DBConnection_tag {
  sqlite3 *db = nullptr;
  int turns = -1;                 // the side file of turn_lock.h; -1 without one
  bool settings_applied = false;  // kConnectionSettings ran on this connection
};

struct DBResult_tag {
  std::vector<std::string> columns;
  std::vector<std::string> cells;  // row-major, columns.size() per row
  int64_t rows = 0;
  int64_t cursor = -1;
};

namespace {

constexpr char kToken[] = "@KEPA:VAR";
constexpr size_t kTokenLength = sizeof kToken - 1;
constexpr int kBusyTimeoutMs = 10000;

// Connection settings, chosen by measurement (docs/PERFORMANCE.md): the fastest setting
// for per-call connections that keeps every returned statement through a power cut and the
// file an ordinary rollback-journal SQLite 3 database. In TRUNCATE mode the commit point is
// the truncation of the journal, which synchronous=FULL syncs; the journal stays beside the
// file, empty, between calls, so no directory entry changes at a commit. (In DELETE mode the
// commit is the journal's unlink, which FULL does not sync.)
// The journal-mode pragma reads the file, so the settings run with the connection's first
// statement rather than in KEPADBConnect: a damaged file then fails that statement, as it
// would anyway, and never the connect; and no statement runs before they are in force.
constexpr char kConnectionSettings[] = "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;";

// The database file `path` with the links of its directory followed (an administrator
// may have moved the directory and linked it) into `file`, and that directory into
// `directory`; false when the directory cannot be resolved or `path` names no file.
bool ResolveDirectory(const char *path, std::string &directory, std::string &file) {
  const char *slash = std::strrchr(path, '/');
  const char *name = slash != nullptr ? slash + 1 : path;
  if (*name == '\0') return false;
  const std::string given =
      slash == nullptr ? "." : std::string(path, slash == path ? 1 : size_t(slash - path));
  const std::unique_ptr<char, void (*)(void *)> resolved(realpath(given.c_str(), nullptr),
                                                         std::free);
  if (resolved == nullptr) return false;
  directory = resolved.get();
  file = directory + (directory == "/" ? "" : "/") + name;
  return true;
}

// Finalizes a prepared statement on every way out.
struct Statement {
  sqlite3_stmt *handle = nullptr;
  Statement() = default;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { sqlite3_finalize(handle); }
};

// True when `rest` holds only white space and comments, i.e. no further statement.
bool HoldsNoStatement(sqlite3 *db, const char *rest) {
  while (*rest != '\0') {
    Statement next;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &next.handle, &tail) != SQLITE_OK) return false;
    if (next.handle != nullptr) return false;
    if (tail == rest) break;
    rest = tail;
  }
  return true;
}

int CollectRows(sqlite3_stmt *statement, DBResult_tag &result) {
  const int columns = sqlite3_column_count(statement);
  result.columns.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char *name = sqlite3_column_name(statement, i);
    result.columns.emplace_back(name != nullptr ? name : "");
  }
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return -1;
    for (int i = 0; i < columns; ++i) {
      const unsigned char *text = sqlite3_column_text(statement, i);
      const int bytes = sqlite3_column_bytes(statement, i);
      if (text == nullptr) {
        result.cells.emplace_back();
      } else {
        result.cells.emplace_back(reinterpret_cast<const char *>(text), static_cast<size_t>(bytes));
      }
    }
    ++result.rows;
  }
}

}  // namespace

extern "C" {

KEPA_EXPORT DBConnection_tag *KEPADBConnect(const char * /*host*/, const char * /*user*/,
                                            const char * /*password*/, const char *path) {
  if (path == nullptr) return nullptr;
  std::string directory, file;
  try {
    if (!ResolveDirectory(path, directory, file)) return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  sqlite3 *db = nullptr;
  // NOFOLLOW: a symbolic link at `path` would have the history written into whatever file
  // it points to, and the journal made beside that file. SQLite refuses a link in any
  // component of the name, so it is given the directory with its links already followed.
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  DBConnection_tag *connection = new (std::nothrow) DBConnection_tag;
  if (connection == nullptr) {
    sqlite3_close(db);
    return nullptr;
  }
  connection->db = db;
  connection->turns = kepadb::OpenTurns(file);
  return connection;
}

KEPA_EXPORT int KEPADBClose(DBConnection_tag *connection) {
  if (connection == nullptr) return -1;
  sqlite3_close_v2(connection->db);
  if (connection->turns >= 0) close(connection->turns);
  delete connection;
  return 0;
}

KEPA_EXPORT int KEPADBDatabaseTypeGet(DBConnection_tag *connection) {
  return connection != nullptr ? KEPADB_TYPE_SQLITE : -1;
}

KEPA_EXPORT char *KEPADBEscapeStringEX3(int database_type, const char *format_text, ...) {
  if (database_type != KEPADB_TYPE_SQLITE || format_text == nullptr) return nullptr;
  // Two passes over the values: the first measures the text, the second writes it into
  // the one buffer the caller gets.
  va_list values;
  va_start(values, format_text);
  va_list again;
  va_copy(again, values);
  size_t size = 1;
  const char *rest = format_text;
  for (const char *token; (token = std::strstr(rest, kToken)) != nullptr;
       rest = token + kTokenLength) {
    const char *value = va_arg(values, const char *);
    if (value == nullptr) {
      va_end(again);
      va_end(values);
      return nullptr;
    }
    size += static_cast<size_t>(token - rest);
    for (const char *c = value; *c != '\0'; ++c) size += *c == '\'' ? 2 : 1;
  }
  size += std::strlen(rest);
  va_end(values);

  char *text = static_cast<char *>(std::malloc(size));
  if (text != nullptr) {
    char *out = text;
    rest = format_text;
    for (const char *token; (token = std::strstr(rest, kToken)) != nullptr;
         rest = token + kTokenLength) {
      std::memcpy(out, rest, static_cast<size_t>(token - rest));
      out += token - rest;
      for (const char *c = va_arg(again, const char *); *c != '\0'; ++c) {
        *out++ = *c;
        if (*c == '\'') *out++ = '\'';
      }
    }
    std::memcpy(out, rest, std::strlen(rest) + 1);
  }
  va_end(again);
  return text;
}

KEPA_EXPORT int KEPADBExecute(DBConnection_tag *connection, const char *sql,
                              DBResult_tag **result) {
  if (connection == nullptr || sql == nullptr || result == nullptr) return -1;
  // The turn is held until the statement is finalized, which ends its transaction.
  const kepadb::Turn turn(connection->turns);
  if (!connection->settings_applied) {
    if (sqlite3_exec(connection->db, kConnectionSettings, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return -1;
    }
    connection->settings_applied = true;
  }
  Statement statement;
  const char *tail = nullptr;
  if (sqlite3_prepare_v2(connection->db, sql, -1, &statement.handle, &tail) != SQLITE_OK ||
      statement.handle == nullptr || !HoldsNoStatement(connection->db, tail)) {
    return -1;
  }
  DBResult_tag *rows = new (std::nothrow) DBResult_tag;
  if (rows == nullptr) return -1;
  int status;
  try {
    status = CollectRows(statement.handle, *rows);
  } catch (const std::bad_alloc &) {
    status = -1;
  }
  if (status != 0) {
    delete rows;
    return -1;
  }
  *result = rows;
  return 0;
}

KEPA_EXPORT int64_t KEPADBNumRows(DBResult_tag *result) {
  return result != nullptr ? result->rows : 0;
}

KEPA_EXPORT int KEPADBFetchRow(DBResult_tag *result, int *row) {
  if (result == nullptr || row == nullptr || result->cursor + 1 >= result->rows) return -1;
  ++result->cursor;
  *row = static_cast<int>(result->cursor);
  return 0;
}

KEPA_EXPORT const char *KEPADBFetchField(DBResult_tag *result, int row, const char *column) {
  if (result == nullptr || column == nullptr || row < 0 || row >= result->rows) return nullptr;
  for (size_t i = 0; i < result->columns.size(); ++i) {
    if (result->columns[i] == column) {
      return result->cells[static_cast<size_t>(row) * result->columns.size() + i].c_str();
    }
  }
  return nullptr;
}

KEPA_EXPORT void KEPADBFreeResult(DBResult_tag *result) { delete result; }

}  // extern "C"
