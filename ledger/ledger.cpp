/*
 * Keeps an SQLite file of login rows together with one stored writer position. The constructor
 * checks the file through its own descriptor before SQLite opens the same name, makes the schema,
 * and prepares the two inserts that Append reuses for its whole life. Append stores rows and
 * position in one transaction; the reading and pruning calls prepare a statement each time and
 * release it through a guard. SQLite failures after opening go through Fail, which turns the
 * connection's current error into a LedgerError.
 */
#include "ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "own_file.h"

namespace ledger {
namespace {

// The schema, made in one transaction when missing. "writer_position" is the writer's
// own: the journal cursor of the last entry committed.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS ledger_format (version INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS logins ("
    " id INTEGER PRIMARY KEY,"
    " time INTEGER NOT NULL,"
    " user TEXT NOT NULL,"
    " uid TEXT NOT NULL,"
    " address TEXT NOT NULL,"
    " country TEXT NOT NULL,"
    " token TEXT NOT NULL,"
    " protocol TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " decision TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " alert_id TEXT);"
    "CREATE INDEX IF NOT EXISTS logins_by_time ON logins(time);"
    "CREATE INDEX IF NOT EXISTS logins_by_uid ON logins(uid, time);"
    "CREATE UNIQUE INDEX IF NOT EXISTS logins_by_alert ON logins(alert_id)"
    " WHERE alert_id IS NOT NULL;"
    "CREATE TABLE IF NOT EXISTS writer_position (cursor TEXT NOT NULL);"
    "INSERT INTO ledger_format (version) SELECT 1 WHERE NOT EXISTS"
    " (SELECT 1 FROM ledger_format);";

// OR IGNORE skips a row whose alert id is already stored. Rows with a NULL alert id never collide,
// as the unique index leaves them out.
constexpr char kInsert[] =
    "INSERT OR IGNORE INTO logins (time, user, uid, address, country, token, protocol, source,"
    " decision, reason, alert_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kSetPosition[] = "INSERT INTO writer_position (cursor) VALUES (?);";

using own_file::KindOf;

// The descriptor of `path` checked by the rule of a file of our own, made when missing;
// raises with what stands at the name when it breaks the rule.
int OpenChecked(const std::string &path) {
  struct stat status {};
  const int fd = own_file::Open(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT, 0600, geteuid(), &status);
  if (fd >= 0) return fd;
  // Saved at once, since the lstat below may overwrite errno. That second look only words the
  // message: if the name passes by then, the general error at the end is raised.
  const int error = errno;
  struct stat there {};
  if (own_file::IsRefusal(error) && lstat(path.c_str(), &there) == 0) {
    if (!S_ISREG(there.st_mode)) {
      throw LedgerError(path + " is " + KindOf(there.st_mode) + ", not a regular file");
    }
    if (there.st_nlink != 1) {
      throw LedgerError(path + " has " + std::to_string(there.st_nlink) +
                        " hard links, not one: its bytes would also be another file's");
    }
    if (there.st_uid != geteuid()) {
      throw LedgerError(path + " belongs to uid " + std::to_string(there.st_uid) + ", not to uid " +
                        std::to_string(geteuid()));
    }
  }
  throw LedgerError("cannot open " + path + ": " + std::strerror(error));
}

// `text` bound without a copy: it must stay as it is until the statement is reset.
void BindText(sqlite3_stmt *statement, int index, const std::string &text) {
  // A std::string's data() is not null even when empty, so an empty field is stored as empty text
  // and meets the NOT NULL columns.
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt *statement, int column) {
  // The text is fetched before its byte count, because fetching may convert the value and change
  // its size. NULL becomes an empty string.
  const unsigned char *text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char *>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// Finalizes a statement on every way out.
struct Finalize {
  sqlite3_stmt *statement;
  ~Finalize() { sqlite3_finalize(statement); }
};

}  // namespace

Ledger::Ledger(const std::string &path) : path_(path) {
  fd_ = OpenChecked(path);
  struct stat checked {};
  fstat(fd_, &checked);
  // Without SQLITE_OPEN_CREATE, a file removed since the check makes the open fail instead of
  // being made anew, unchecked.
  const int status = sqlite3_open_v2(
      path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (status != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. Its message is copied before the
    // handle is closed, and a throwing constructor gets no destructor call, so each failure path
    // here releases both handles itself.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    close(fd_);
    throw LedgerError("cannot open " + path + ": " + message);
  }
  // The name must still lead to the file that was checked: nothing swapped in between.
  struct stat now {};
  if (lstat(path.c_str(), &now) != 0 || now.st_dev != checked.st_dev ||
      now.st_ino != checked.st_ino) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    close(fd_);
    throw LedgerError(path + " was replaced while it was opened");
  }
  try {
    sqlite3_busy_timeout(db_, kLedgerBusyMs);
    // This setting belongs to the connection, not the file, and cannot change inside a
    // transaction, so it comes before BEGIN.
    Exec("PRAGMA synchronous = FULL;");
    // Takes the write lock at the start, so two processes opening a new file make the schema one
    // after the other.
    Exec("BEGIN IMMEDIATE;");
    try {
      // A new file gets version 1 here and passes the check below. A file that already holds
      // version 2 keeps it, fails the check and is rolled back.
      Exec(kSchema);
      sqlite3_stmt *version = nullptr;
      Prepare(version, "SELECT version FROM ledger_format;");
      const Finalize finalize{version};
      while (sqlite3_step(version) == SQLITE_ROW) {
        if (sqlite3_column_int64(version, 0) != kLedgerFormat) {
          throw LedgerError(path + " is a ledger of format " +
                            std::to_string(sqlite3_column_int64(version, 0)) + ", not " +
                            std::to_string(kLedgerFormat));
        }
      }
      Exec("COMMIT;");
    } catch (...) {
      // Called directly and its result ignored: Exec could raise an error of its own in place of
      // the one being passed on.
      sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
      throw;
    }
    // Compiled only now, because preparing a statement needs its tables to exist.
    Prepare(insert_, kInsert);
    Prepare(position_, kSetPosition);
  } catch (...) {
    sqlite3_finalize(insert_);
    sqlite3_finalize(position_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    close(fd_);
    throw;
  }
}

Ledger::~Ledger() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(position_);
  sqlite3_close_v2(db_);
  // Closed after the connection: where SQLite uses POSIX locks, closing any descriptor of a file
  // drops the process's locks on it.
  close(fd_);
}

void Ledger::Fail(const std::string &what) {
  // The system's reason where SQLite has one; a write that the file system cut short is
  // SQLITE_FULL without an errno: the device is full.
  int error = sqlite3_system_errno(db_);
  // The low byte of an extended code is its primary code: 778, a failed write, gives 10, which is
  // not SQLITE_FULL (13).
  if (error == 0 && (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL) error = ENOSPC;
  throw LedgerError("cannot " + what + " " + path_ + ": " +
                    (error != 0
                         ? std::string(std::strerror(error)) + " (" + sqlite3_errmsg(db_) + ")"
                         : std::string(sqlite3_errmsg(db_))));
}

void Ledger::Exec(const char *sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("write");
}

// Compiles only the first statement of `sql`, so texts holding several go through Exec. On failure
// `statement` is left null, which sqlite3_finalize accepts.
sqlite3_stmt *Ledger::Prepare(sqlite3_stmt *&statement, const char *sql) {
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail("read");
  return statement;
}

void Ledger::Append(const std::vector<LedgerRow> &rows, const std::string &position) {
  // A position without rows is still written, so the writer can move past entries that gave no
  // login.
  if (rows.empty() && position.empty()) return;
  Exec("BEGIN IMMEDIATE;");
  try {
    for (const LedgerRow &row : rows) {
      sqlite3_reset(insert_);
      // Bindings outlive a reset. Without this, a row with no alert following one with alert "a"
      // would carry "a" too and be ignored as a duplicate.
      sqlite3_clear_bindings(insert_);
      sqlite3_bind_int64(insert_, 1, row.time);
      BindText(insert_, 2, row.user);
      BindText(insert_, 3, row.uid);
      BindText(insert_, 4, row.address);
      BindText(insert_, 5, row.country);
      BindText(insert_, 6, row.token);
      BindText(insert_, 7, row.protocol);
      BindText(insert_, 8, row.source);
      BindText(insert_, 9, row.decision);
      BindText(insert_, 10, row.reason);
      if (!row.alert_id.empty()) BindText(insert_, 11, row.alert_id);  // else NULL
      const int status = sqlite3_step(insert_);
      // The reset ends the statement before the commit or rollback and reports a failed step's
      // error again, so Fail still finds it. An ignored duplicate also ends in SQLITE_DONE.
      sqlite3_reset(insert_);
      if (status != SQLITE_DONE) Fail("write to");
    }
    if (!position.empty()) {
      // Delete and insert keep the table at one row at most. Sharing the rows' transaction means
      // the position can't get ahead of them.
      Exec("DELETE FROM writer_position;");
      sqlite3_reset(position_);
      BindText(position_, 1, position);
      const int status = sqlite3_step(position_);
      sqlite3_reset(position_);
      if (status != SQLITE_DONE) Fail("write to");
    }
    Exec("COMMIT;");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string Ledger::Position() {
  sqlite3_stmt *statement = nullptr;
  Prepare(statement, "SELECT cursor FROM writer_position LIMIT 1;");
  const Finalize finalize{statement};
  const int status = sqlite3_step(statement);
  if (status == SQLITE_ROW) return ColumnText(statement, 0);
  if (status != SQLITE_DONE) Fail("read");
  return std::string();
}

uint64_t Ledger::PruneBefore(int64_t before) {
  sqlite3_stmt *statement = nullptr;
  Prepare(statement, "DELETE FROM logins WHERE time < ?;");
  const Finalize finalize{statement};
  sqlite3_bind_int64(statement, 1, before);
  // A row whose time equals `before` stays. Outside a BEGIN, the single DELETE is its own
  // transaction.
  if (sqlite3_step(statement) != SQLITE_DONE) Fail("prune");
  return static_cast<uint64_t>(sqlite3_changes(db_));
}

std::vector<LedgerRow> Ledger::Rows() {
  sqlite3_stmt *statement = nullptr;
  Prepare(statement,
          "SELECT time, user, uid, address, country, token, protocol, source, decision, reason,"
          " coalesce(alert_id, '') FROM logins ORDER BY id;");
  const Finalize finalize{statement};
  std::vector<LedgerRow> rows;
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    LedgerRow row;
    row.time = sqlite3_column_int64(statement, 0);
    row.user = ColumnText(statement, 1);
    row.uid = ColumnText(statement, 2);
    row.address = ColumnText(statement, 3);
    row.country = ColumnText(statement, 4);
    row.token = ColumnText(statement, 5);
    row.protocol = ColumnText(statement, 6);
    row.source = ColumnText(statement, 7);
    row.decision = ColumnText(statement, 8);
    row.reason = ColumnText(statement, 9);
    row.alert_id = ColumnText(statement, 10);
    rows.push_back(std::move(row));
  }
  // The loop also ends on an error, so a partly read list is raised as a failure, not returned as
  // complete.
  if (status != SQLITE_DONE) Fail("read");
  return rows;
}

uint64_t PruneLedger(const std::string &path, unsigned days, int64_t now) {
  struct stat there {};
  // Checked first because the constructor would create the missing file. Other lstat failures go
  // on to the constructor.
  if (lstat(path.c_str(), &there) != 0 && errno == ENOENT) return 0;
  Ledger ledger(path);
  // With 30 days and `now` 1700000000 the limit is 1697408000. Widening before multiplying
  // matters: in 32 bits the product would wrap from 49711 days on.
  return ledger.PruneBefore(now - static_cast<int64_t>(days) * 86400);
}

}  // namespace ledger
