#include "kepadb.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "turn_lock.h"

#define KEPA_EXPORT __attribute__((visibility("default")))

struct DBConnection_tag {
  sqlite3 *db = nullptr;
  int turns = -1;                        // the side file of turn_lock.h; -1 without one
  kepadb::Turn turn;                     // taken with the first statement, given back at the close
  bool started = false;                  // the first statement came: deadline set, turn asked for
  kepadb::Clock::time_point deadline{};  // the end of every wait of the connection
  bool settings_applied = false;         // kConnectionSettings ran on this connection
};

// A result set in one block of text: the column names, then the cells row by row, each
// ended by a NUL byte (a cell may hold NUL bytes of its own: its text is what comes
// before the end recorded for it), so that a query costs two allocations, not one per cell.
struct DBResult_tag {
  std::string text;
  std::vector<size_t> starts;  // the offset of each name, then of each cell, row-major
  size_t columns = 0;
  int64_t rows = 0;
  int64_t cursor = -1;

  void Add(const char *bytes, size_t length) {
    starts.push_back(text.size());
    text.append(bytes, length);
    text.push_back('\0');
  }
  const char *At(size_t index) const { return text.c_str() + starts[index]; }
};

namespace {

// One deadline per connection, from its first statement, for every wait of it: for its
// turn (until kTurnWait) and for SQLite's locks (until kCallDeadline). A connection whose
// turn has not come by then (a holder stopped, the queue held by a foreign lock) still has
// the rest to go on in SQLite's own locking.
constexpr std::chrono::milliseconds kCallDeadline{10000};
constexpr std::chrono::milliseconds kTurnWait{8000};

constexpr char kToken[] = "@KEPA:VAR";
constexpr size_t kTokenLength = sizeof kToken - 1;

// The library's one log line: "kepadb:<line> <message>", like the plugin's lines.
constexpr char kLogSource[] = "kepadb";
constexpr int kLineTurnsFileRefused = 140;  // "Fail to use turns file [%s], errno=%m"

// Connection settings for per-call connections that keep every returned statement through
// a power cut and the file an ordinary rollback-journal SQLite 3 database (the figures
// that chose them, and later runs: docs/PERFORMANCE.md, "Connection settings"). In
// TRUNCATE mode the commit point is the truncation of the journal, which synchronous=FULL
// syncs; the journal stays beside the file, empty, between calls, so no directory entry
// changes at a commit. (In DELETE mode the commit is the journal's unlink, which FULL does
// not sync.)
// The journal-mode pragma reads the file, so the settings run with the connection's first
// statement rather than in KEPADBConnect: a damaged file then fails that statement, as it
// would anyway, and never the connect; and no statement runs before they are in force.
constexpr char kConnectionSettings[] = "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;";

// The sleeps of a statement that meets SQLite's lock held by another program, in
// milliseconds; the last one repeats. Each is cut at the connection's deadline.
constexpr int kBusySleepsMs[] = {1, 2, 5, 10, 20};

// SQLite's busy handler: sleeps and tries again until the connection's deadline, which
// its turn's wait shares; then the statement fails ("database is locked").
int WaitForLock(void *context, int attempt) {
  const auto &connection = *static_cast<const DBConnection_tag *>(context);
  const kepadb::Clock::time_point now = kepadb::Clock::now();
  if (now >= connection.deadline) return 0;
  const int last = static_cast<int>(std::size(kBusySleepsMs)) - 1;
  const std::chrono::milliseconds sleep(kBusySleepsMs[std::min(attempt, last)]);
  std::this_thread::sleep_for(std::min<kepadb::Clock::duration>(sleep, connection.deadline - now));
  return 1;
}

// `path` made absolute: the path itself when it is, else the working directory's before
// it. False when `path` names no file (it ends in a slash) or the working directory cannot
// be had.
bool AbsolutePath(const char *path, std::string &absolute) {
  const char *slash = std::strrchr(path, '/');
  if ((slash != nullptr ? slash[1] : path[0]) == '\0') return false;
  if (path[0] == '/') {
    absolute = path;
    return true;
  }
  const std::unique_ptr<char, void (*)(void *)> here(getcwd(nullptr, 0), std::free);
  if (here == nullptr || here.get()[0] != '/') return false;
  absolute = here.get();
  if (absolute.back() != '/') absolute += '/';
  absolute += path;
  return true;
}

// True when `a` and `b` both name one directory now (their links followed).
bool SameDirectory(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The last directory resolved, for every connection of the process: a program connects to
// one file over and over (the plugin once per call), and the directory's path without links
// rarely changes, so it is resolved (a readlink of each component) only when the directory
// named is another. A directory whose path had no link is then named by that path with no
// look at all (a link made since, the directory moved, is the kernel's to follow); one that
// had is made sure of with one stat of each name.
struct LastResolved {
  std::mutex lock;
  std::string given;     // an absolute directory path as a caller gave it
  std::string resolved;  // the same without links, as realpath(3) gave it
};
LastResolved &last_resolved() {
  static LastResolved *const last = new LastResolved;  // never destroyed: no order at exit
  return *last;
}

// The name SQLite is given for the database file `path`: its directory without links,
// where it has any, and the file's name. Every path the connection opens (the file, its
// journal, the turns' side file) is then walked without them. False when `path` names no
// file or its directory cannot be resolved (it is missing). The name itself is never
// followed: the file is opened with O_NOFOLLOW.
bool FileName(const char *path, std::string &file) {
  std::string absolute;
  if (!AbsolutePath(path, absolute)) return false;
  const size_t slash = absolute.rfind('/');
  const std::string directory = absolute.substr(0, slash == 0 ? 1 : slash);
  const char *name = absolute.c_str() + slash + 1;
  LastResolved &last = last_resolved();
  std::string resolved;
  {
    const std::lock_guard<std::mutex> held(last.lock);
    if (last.given == directory) resolved = last.resolved;
  }
  if (resolved == directory) {  // no link in it when it was resolved
    file = std::move(absolute);
    return true;
  }
  if (resolved.empty() || !SameDirectory(directory, resolved)) {
    const std::unique_ptr<char, void (*)(void *)> real(realpath(directory.c_str(), nullptr),
                                                       std::free);
    if (real == nullptr) return false;
    resolved = real.get();
    const std::lock_guard<std::mutex> held(last.lock);
    last.given = directory;
    last.resolved = resolved;
  }
  file = resolved + (resolved == "/" ? "" : "/") + name;
  return true;
}

// SQLite's own unix VFS turns every name into one without links (an lstat of each
// component of the path, a readlink of each link) and, with SQLITE_OPEN_NOFOLLOW, refuses
// a name with a link anywhere in it, so a data directory that an administrator moved and
// linked could not be opened. A VFS of the stand-in's own is the system's default one (a
// copy of it) that takes an absolute name as it is: the kernel follows the directories'
// links at each open, and still refuses a link at the file itself, since
// SQLITE_OPEN_NOFOLLOW opens it with O_NOFOLLOW. The journal, named after the file, lies
// beside it in the same directory whichever way that directory is reached.
int FullPathnameAsGiven(sqlite3_vfs * /*vfs*/, const char *name, int size, char *out) {
  const size_t length = std::strlen(name);
  if (name[0] != '/' || length + 1 > static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// The name of that VFS, registered on first use; null when the system has no VFS.
const char *NamesAsGivenVfs() {
  static const char *const name = []() -> const char * {
    static sqlite3_vfs vfs;
    const sqlite3_vfs *system = sqlite3_vfs_find(nullptr);
    if (system == nullptr) return nullptr;
    vfs = *system;
    vfs.pNext = nullptr;
    vfs.zName = "kepadb-as-given";
    vfs.xFullPathname = FullPathnameAsGiven;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
  }();
  return name;
}

// Opens the turns' side file beside the database file; one that stands there and is
// refused is said in the system log (once per connection, so once per call of a program
// that connects per call), and the connection goes on without turns.
int OpenTurnsOrSay(const std::string &file) {
  const int turns = kepadb::OpenTurns(file);
  if (turns < 0 && kepadb::TurnsFileRefused(errno)) {
    // "%m" is the system logger's own conversion: the text of errno, set by the check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    syslog(LOG_ERR, "%s:%d Fail to use turns file [%s-turns], errno=%m", kLogSource,
           kLineTurnsFileRefused, file.c_str());
#pragma GCC diagnostic pop
  }
  return turns;
}

// Finalizes a prepared statement on every way out.
struct PreparedStatement {
  sqlite3_stmt *handle = nullptr;
  PreparedStatement() = default;
  PreparedStatement(const PreparedStatement &) = delete;
  PreparedStatement &operator=(const PreparedStatement &) = delete;
  ~PreparedStatement() { sqlite3_finalize(handle); }
};

// True when `rest` holds only white space and comments, i.e. no further statement.
bool HoldsNoStatement(sqlite3 *db, const char *rest) {
  while (*rest != '\0') {
    PreparedStatement next;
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
  result.columns = static_cast<size_t>(columns);
  for (int i = 0; i < columns; ++i) {
    const char *name = sqlite3_column_name(statement, i);
    result.Add(name != nullptr ? name : "", name != nullptr ? std::strlen(name) : 0);
  }
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) return 0;
    if (step != SQLITE_ROW) return -1;
    for (int i = 0; i < columns; ++i) {
      const unsigned char *text = sqlite3_column_text(statement, i);
      const int bytes = sqlite3_column_bytes(statement, i);
      result.Add(text != nullptr ? reinterpret_cast<const char *>(text) : "",
                 text != nullptr ? static_cast<size_t>(bytes) : 0);
    }
    ++result.rows;
  }
}

}  // namespace

extern "C" {

KEPA_EXPORT DBConnection_tag *KEPADBConnect(const char * /*host*/, const char * /*user*/,
                                            const char * /*password*/, const char *path) {
  if (path == nullptr) return nullptr;
  std::string file;
  try {
    if (!FileName(path, file)) return nullptr;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  sqlite3 *db = nullptr;
  // NOFOLLOW: a symbolic link at `path` would have the history written into whatever file
  // it points to, and the journal made beside that file.
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      NamesAsGivenVfs()) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  DBConnection_tag *connection = new (std::nothrow) DBConnection_tag;
  if (connection == nullptr) {
    sqlite3_close(db);
    return nullptr;
  }
  connection->db = db;
  sqlite3_busy_handler(db, WaitForLock, connection);
  try {
    connection->turns = OpenTurnsOrSay(file);
  } catch (const std::bad_alloc &) {
    connection->turns = -1;
  }
  return connection;
}

KEPA_EXPORT int KEPADBClose(DBConnection_tag *connection) {
  if (connection == nullptr) return -1;
  // The close of the side file ends the connection's turn, before the database's close:
  // no statement of the connection is left running, so it holds none of SQLite's locks.
  connection->turn.GiveBackBeforeClose();
  if (connection->turns >= 0) close(connection->turns);
  sqlite3_close_v2(connection->db);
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
  // The connection's first statement starts its deadline and takes its turn, which lasts
  // until the connection closes: one turn for a call of the plugin, however many
  // statements it runs. Without the turn (none by the deadline, or no side file) the
  // statements go on in SQLite's locking, waiting as long as the deadline leaves.
  if (!connection->started) {
    connection->started = true;
    const kepadb::Clock::time_point now = kepadb::Clock::now();
    connection->deadline = now + kCallDeadline;
    connection->turn.Take(connection->turns, now + kTurnWait);
  }
  if (!connection->settings_applied) {
    if (sqlite3_exec(connection->db, kConnectionSettings, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return -1;
    }
    connection->settings_applied = true;
  }
  PreparedStatement statement;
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
  const size_t columns = result->columns;
  for (size_t i = 0; i < columns; ++i) {
    if (std::strcmp(result->At(i), column) == 0) {
      return result->At(columns + static_cast<size_t>(row) * columns + i);
    }
  }
  return nullptr;
}

KEPA_EXPORT void KEPADBFreeResult(DBResult_tag *result) { delete result; }

}  // extern "C"
