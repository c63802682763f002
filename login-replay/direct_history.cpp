#include "direct_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "failure.h"
#include "history_format/connection_settings.h"
#include "history_format/parameter_text.h"
#include "history_format/schema.h"
#include "log_lines.h"
#include "own_file.h"
#include "store/trusted_files.h"

namespace login_replay {
namespace {

using abnormal_login::FoundRow;
using abnormal_login::kConnectionSettings;
using abnormal_login::ParameterText;
using abnormal_login::PluginFailure;
using abnormal_login::StatementCall;

constexpr int kBusyTimeoutMs = 10000;
constexpr char kScratchSettings[] = "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;";

// The log line of the plugin's statement execution, then its failure.
[[noreturn]] void StatementFailed(const StatementCall &call) {
  abnormal_login::LogMessage(abnormal_login::MessageId::kExecuteStatement,
                             "Fail to execute database [%s]",
                             abnormal_login::LoggableStatement(call).c_str());
  throw PluginFailure("execute statement");
}

// Resets the statement when the step is over, whatever way it ends.
struct ResetAfter {
  sqlite3_stmt *statement;
  ~ResetAfter() { sqlite3_reset(statement); }
};

int ColumnNamed(sqlite3_stmt *statement, const char *column) {
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(sqlite3_column_name(statement, i), column) == 0) return i;
  }
  return -1;
}

std::string ColumnText(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  // As the database client's field: SQL NULL reads as empty text, a text up to its NUL.
  return text != nullptr ? std::string(reinterpret_cast<const char *>(text)) : std::string();
}

// The file step of the backtest: the history and its companions must be the caller's own
// where they exist; the history is made when missing.
void MakeOwnFile(const std::string &path) {
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (abnormal_login::CheckOwnFileAndNarrowModeAt(AT_FDCWD, file.c_str(), geteuid()) != 0) {
      throw HistoryError(file + " is not a file of this user's own (" + std::strerror(errno) + ")");
    }
  }
  // Without following a link nor waiting on a FIFO put there since the check; the opened
  // descriptor judged by the same rule.
  const int fd = own_file::Open(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT, 0600, geteuid());
  if (fd < 0 && own_file::IsRefusal(errno)) {
    throw HistoryError(path + " is not a file of this user's own (" + std::strerror(errno) + ")");
  }
  if (fd < 0) throw HistoryError("cannot make " + path + ": " + std::strerror(errno));
  close(fd);
}

}  // namespace

DirectHistory::DirectHistory(const std::string &path, Durability durability) {
  MakeOwnFile(path);
  const int status =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError("cannot open " + path + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Exec(durability == Durability::kDurable ? kConnectionSettings : kScratchSettings,
         "set the connection up");
    int version = -1;
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db_, abnormal_login::kSchemaVersionQuery, -1, &query, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      version = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
    if (version != abnormal_login::kSchemaVersion) {
      for (const char *statement : abnormal_login::kTableStatements) Exec(statement, "make");
      for (const char *statement : abnormal_login::kIndexStatements) Exec(statement, "make");
      Exec(abnormal_login::kMarkSchemaCurrent, "mark");
    }
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

DirectHistory::~DirectHistory() {
  if (in_transaction_ && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  for (const Prepared &prepared : prepared_) sqlite3_finalize(prepared.statement);
  sqlite3_close(db_);
}

void DirectHistory::Exec(const char *sql, const char *what) {
  char *error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
  const std::string why = error != nullptr ? error : sqlite3_errmsg(db_);
  sqlite3_free(error);
  throw HistoryError(std::string("cannot ") + what + " the history (" + sql + "): " + why);
}

void DirectHistory::Begin() {
  Exec("BEGIN IMMEDIATE;", "begin a transaction of");
  in_transaction_ = true;
}

void DirectHistory::Commit() {
  in_transaction_ = false;
  Exec("COMMIT;", "commit to");
}

bool DirectHistory::TransactionLost() const {
  return in_transaction_ && sqlite3_get_autocommit(db_) != 0;
}

sqlite3_stmt *DirectHistory::Bind(const StatementCall &call) {
  sqlite3_stmt *statement = nullptr;
  for (const Prepared &prepared : prepared_) {
    if (prepared.format_text == call.format_text) statement = prepared.statement;
  }
  if (statement == nullptr) {
    const std::string sql = ParameterText(call.format_text);
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      StatementFailed(call);
    }
    prepared_.push_back(Prepared{call.format_text, statement});
  }
  for (size_t i = 0; i < call.value_count; ++i) {
    // What the plugin's escaping sees of a value: its text up to the first NUL.
    const std::string_view text = call.values[i].text;
    sqlite3_bind_text(statement, static_cast<int>(i) + 1, text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
  }
  return statement;
}

std::string DirectHistory::FirstField(void *history, const StatementCall &call, const char *column,
                                      abnormal_login::MessageId /*fetch_row_message*/) {
  sqlite3_stmt *const statement = static_cast<DirectHistory *>(history)->Bind(call);
  const ResetAfter reset{statement};
  const int status = sqlite3_step(statement);
  if (status == SQLITE_DONE) return std::string();
  if (status != SQLITE_ROW) StatementFailed(call);
  const int index = ColumnNamed(statement, column);
  if (index < 0) throw PluginFailure("fetch field");
  return ColumnText(statement, index);
}

FoundRow DirectHistory::FindRow(void *history, const StatementCall &call) {
  sqlite3_stmt *const statement = static_cast<DirectHistory *>(history)->Bind(call);
  const ResetAfter reset{statement};
  const int status = sqlite3_step(statement);
  FoundRow found;
  if (status == SQLITE_DONE) return found;
  if (status != SQLITE_ROW) StatementFailed(call);
  found.found = true;
  const int id = ColumnNamed(statement, "id");
  const int ip = ColumnNamed(statement, "ip");
  if (id >= 0) found.id = sqlite3_column_int64(statement, id);
  if (ip >= 0) found.ip = ColumnText(statement, ip);
  return found;
}

void DirectHistory::Execute(void *history, const StatementCall &call) {
  sqlite3_stmt *const statement = static_cast<DirectHistory *>(history)->Bind(call);
  const ResetAfter reset{statement};
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (status != SQLITE_DONE) StatementFailed(call);
}

abnormal_login::StatementRunner DirectHistory::Runner() {
  return abnormal_login::StatementRunner{this, FirstField, FindRow, Execute};
}

bool SameFile(const std::string &path, const std::string &other) {
  struct stat a;
  struct stat b;
  return stat(path.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace login_replay
