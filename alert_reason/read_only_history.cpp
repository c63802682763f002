/*
 * Answers a StatementRunner's queries from an SQLite file opened read-only. The constructor checks
 * the file, notes its device and inode and opens the connection; Runner then hands out the static
 * callbacks with this object as their context. FirstField and FindRow get a bound statement from
 * Prepare, take one step and reset it. Exec keeps its statements in the same list. List and
 * connection are shared by all calls and opened without SQLite's mutex, so calls from several
 * threads must not overlap.
 */
#include "read_only_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "history_format/parameter_text.h"
#include "own_file.h"

namespace alert_reason {
namespace {

using abnormal_login::ParameterText;

// Resets the statement when the step is over, whatever way it ends.
struct ResetAfter {
  sqlite3_stmt *statement;
  // A statement left on a row keeps its read open, and SQLite refuses to bind values to it again.
  // An error's text is built before this runs, so the reset cannot change it.
  ~ResetAfter() { sqlite3_reset(statement); }
};

int ColumnNamed(sqlite3_stmt *statement, const char *column) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(sqlite3_column_name(statement, i), column) == 0) return i;
  }
  // -1 lets each caller decide: FirstField raises, FindRow leaves the field at its default.
  return -1;
}

}  // namespace

ReadOnlyHistory::ReadOnlyHistory(const std::string &path) : path_(path) {
  // The file itself, checked on its descriptor: no link, no FIFO, the caller's own.
  struct stat file {};
  const int fd = own_file::Open(AT_FDCWD, path.c_str(), O_RDONLY, 0, geteuid(), &file);
  if (fd < 0) throw ReadError(path + ": " + std::strerror(errno));
  close(fd);
  // Kept for StillAtItsName, which compares them with whatever the path names later.
  device_ = file.st_dev;
  inode_ = file.st_ino;
  const int status =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK) {
    // SQLite usually gives a handle even when the open fails, and it holds the fuller message;
    // without one only the status code can be put into words.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    // The destructor does not run when a constructor throws, so the handle must be closed here.
    // Closing a null handle does nothing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw ReadError(path + ": " + why);
  }
  sqlite3_busy_timeout(db_, kReadBusyMs);
}

ReadOnlyHistory::~ReadOnlyHistory() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (const Prepared &prepared : prepared_) sqlite3_finalize(prepared.statement);
  sqlite3_close(db_);
}

bool ReadOnlyHistory::StillAtItsName() const {
  struct stat status {};
  // lstat does not follow a link, so a link put in the file's place counts as another file, even
  // when it leads to the old one.
  return lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
}

void ReadOnlyHistory::Exec(const char *sql) {
  // Prepared once, as the queries are: it runs twice for every login.
  sqlite3_stmt *statement = nullptr;
  for (const Prepared &prepared : prepared_) {
    // Compares addresses, not text, so `sql` must stay valid and unchanged while this object
    // lives, as a string literal does. Equal text at another address is merely prepared again.
    if (prepared.format_text == sql) statement = prepared.statement;
  }
  if (statement == nullptr) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      throw ReadError(path_ + ": " + sqlite3_errmsg(db_));
    }
    prepared_.push_back(Prepared{sql, statement});
  }
  const ResetAfter reset{statement};
  // Any result but SQLITE_DONE raises, a returned row included.
  if (sqlite3_step(statement) != SQLITE_DONE) throw ReadError(path_ + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt *ReadOnlyHistory::Prepare(const abnormal_login::StatementCall &call) {
  sqlite3_stmt *statement = nullptr;
  for (const Prepared &prepared : prepared_) {
    if (prepared.format_text == call.format_text) statement = prepared.statement;
  }
  if (statement == nullptr) {
    // SQLite gets the text that ParameterText makes of the template, while the list keeps the
    // template's own address as the key for the next call.
    const std::string sql = ParameterText(call.format_text);
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      throw ReadError(path_ + ": " + sqlite3_errmsg(db_));
    }
    prepared_.push_back(Prepared{call.format_text, statement});
  }
  for (size_t i = 0; i < call.value_count; ++i) {
    // SQLite numbers parameters from 1. SQLITE_STATIC means it makes no copy, so the call's values
    // must outlive the step; both callers step before they return.
    const std::string_view text = call.values[i].text;
    sqlite3_bind_text(statement, static_cast<int>(i) + 1, text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
  }
  return statement;
}

std::string ReadOnlyHistory::FirstField(void *history, const abnormal_login::StatementCall &call,
                                        const char *column, abnormal_login::MessageId) {
  auto *self = static_cast<ReadOnlyHistory *>(history);
  sqlite3_stmt *const statement = self->Prepare(call);
  const ResetAfter reset{statement};
  const int status = sqlite3_step(statement);
  // No row and a NULL field both give an empty text, so a caller cannot tell them apart. Rows
  // after the first are not read.
  if (status == SQLITE_DONE) return std::string();
  if (status != SQLITE_ROW) throw ReadError(self->path_ + ": " + sqlite3_errmsg(self->db_));
  const int index = ColumnNamed(statement, column);
  if (index < 0) throw ReadError(self->path_ + ": no column " + column);
  const unsigned char *text = sqlite3_column_text(statement, index);
  // The column's text belongs to SQLite and is gone after the reset, so it is copied into the
  // result before ResetAfter runs.
  return text != nullptr ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

abnormal_login::FoundRow ReadOnlyHistory::FindRow(void *history,
                                                  const abnormal_login::StatementCall &call) {
  auto *self = static_cast<ReadOnlyHistory *>(history);
  sqlite3_stmt *const statement = self->Prepare(call);
  const ResetAfter reset{statement};
  const int status = sqlite3_step(statement);
  abnormal_login::FoundRow found;
  if (status == SQLITE_DONE) return found;
  if (status != SQLITE_ROW) throw ReadError(self->path_ + ": " + sqlite3_errmsg(self->db_));
  found.found = true;
  // The row's id and address when the query reads them (the known-source query does), so
  // that a known login says which of the two knew it, as the backtest does.
  const int id = ColumnNamed(statement, "id");
  const int ip = ColumnNamed(statement, "ip");
  if (id >= 0) found.id = sqlite3_column_int64(statement, id);
  if (ip >= 0) {
    const unsigned char *text = sqlite3_column_text(statement, ip);
    if (text != nullptr) found.ip = reinterpret_cast<const char *>(text);
  }
  return found;
}

void ReadOnlyHistory::Execute(void *history, const abnormal_login::StatementCall &) {
  throw ReadError(static_cast<ReadOnlyHistory *>(history)->path_ +
                  ": a read-only history runs no write");
}

abnormal_login::StatementRunner ReadOnlyHistory::Runner() {
  return abnormal_login::StatementRunner{this, FirstField, FindRow, Execute};
}

}  // namespace alert_reason
