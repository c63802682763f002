#include "history_database.h"

#include <filesystem>

#include "checked_opens.h"
#include "history_error.h"
#include "history_files.h"
#include "history_format/connection_settings.h"
#include "journal_entry_sync.h"

namespace login_history {
namespace {

// The file's name in its directory's resolved path. SQLITE_OPEN_NOFOLLOW refuses a link
// anywhere in the name it is given, and the directories above the history may well be
// links on an appliance (a /var on another volume); only the file itself must not be.
std::string ResolvedDirectory(const std::string &path) {
  const std::filesystem::path name(path);
  std::error_code error;
  const std::filesystem::path directory =
      std::filesystem::canonical(name.has_parent_path() ? name.parent_path() : ".", error);
  if (error) throw HistoryError(path + ": " + error.message());
  return (directory / name.filename()).string();
}

// The settings that keep whatever the file's schema holds from running: SQLite's defensive
// mode, an untrusted schema, and triggers and views off.
bool MakeDefensive(sqlite3 *db) {
  const struct {
    int option, value;
  } kSettings[] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                   {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                   {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                   {SQLITE_DBCONFIG_ENABLE_VIEW, 0}};
  for (const auto &setting : kSettings) {
    int in_force = -1;
    if (sqlite3_db_config(db, setting.option, setting.value, &in_force) != SQLITE_OK ||
        in_force != setting.value) {
      return false;
    }
  }
  return true;
}

}  // namespace

HistoryDatabase::HistoryDatabase(const std::string &path, Access access) : path_(path) {
  CheckHistoryFiles(path);
  RefuseWalMode(path);
  // NOFOLLOW and the checked opens close the gap between the checks above and SQLite's
  // opens of the file and its companions.
  const int flags = (access == Access::kRead ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOFOLLOW;
  const std::string resolved = ResolvedDirectory(path);
  CheckEveryOpenOf(resolved);
  // A write connection's journal has its directory synced once, not at every transaction
  // (journal_entry_sync.h).
  const char *const file_layer = access == Access::kWrite ? JournalEntryVfs() : nullptr;
  if (sqlite3_open_v2(resolved.c_str(), &db_, flags, file_layer) != SQLITE_OK) {
    const std::string refused = RefusedOpen();
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    if (!refused.empty()) throw HistoryError(refused);
    throw HistoryError(path + ": cannot open: " + message);
  }
  // The checks hold only for what went through them: a main file that SQLite opened under
  // a name the checked open did not know is refused before anything is read from it.
  if (!HistoryOpenWasChecked()) {
    const char *opened = sqlite3_db_filename(db_, "main");
    const std::string message = path + ": SQLite opened the file as " +
                                (opened != nullptr ? opened : "?") +
                                ", another name than the one checked; nothing was read";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError(message);
  }
  if (!MakeDefensive(db_)) {
    sqlite3_close(db_);
    throw HistoryError(path + ": cannot make the connection defensive (SQLite too old?)");
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (access == Access::kWrite) {
    try {
      SyncJournalEntryAhead(std::string(sqlite3_db_filename(db_, "main")) + "-journal");
      turns_ = std::make_unique<history_turns::HistoryTurns>(resolved);
      // In a turn: the settings read the file, and beside a plugin whose calls follow one
      // another without a pause (a slow disk) SQLite's busy wait alone found the file free
      // only now and then (seconds of waiting, up to the busy timeout).
      const history_turns::ScopedTurn turn(
          turns_.get(),
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs));
      Execute(abnormal_login::kConnectionSettings);
    } catch (...) {
      sqlite3_close(db_);
      throw;
    }
  }
}

HistoryDatabase::~HistoryDatabase() { sqlite3_close(db_); }

void HistoryDatabase::Execute(const char *sql) const {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("running " + std::string(sql));
}

void HistoryDatabase::Fail(const std::string &what) const {
  const std::string refused = RefusedOpen();
  if (!refused.empty()) throw HistoryError(refused);
  switch (sqlite3_errcode(db_) & 0xff) {
    case SQLITE_NOTADB: throw HistoryError(path_ + ": not an SQLite database");
    case SQLITE_CORRUPT:
      throw HistoryError(path_ + ": the file is damaged (" + sqlite3_errmsg(db_) +
                         "); see login-history check");
    case SQLITE_BUSY:
      throw HistoryError(path_ + ": still locked after " + std::to_string(kBusyTimeoutMs / 1000) +
                         " s of waiting; nothing was changed");
    default: throw HistoryError(path_ + ": " + what + ": " + sqlite3_errmsg(db_));
  }
}

Statement::Statement(const HistoryDatabase &database, const char *sql) : database_(database) {
  if (sqlite3_prepare_v2(database.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
    database.Fail("preparing a query");
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement &Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) database_.Fail("binding a value");
  return *this;
}

Statement &Statement::Bind(int index, const std::string &text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    database_.Fail("binding a value");
  }
  return *this;
}

bool Statement::Step() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  database_.Fail("reading");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

Transaction::Transaction(const HistoryDatabase &database, Access access) : database_(database) {
  database.Execute(access == Access::kRead ? "BEGIN DEFERRED;" : "BEGIN IMMEDIATE;");
}

Transaction::Transaction(const HistoryDatabase &database, std::chrono::milliseconds lock_wait)
    : database_(database) {
  sqlite3_busy_timeout(database.handle(), static_cast<int>(lock_wait.count()));
  const int begun = sqlite3_exec(database.handle(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(database.handle(), kBusyTimeoutMs);
  open_ = begun == SQLITE_OK;
  if (!open_ && (sqlite3_errcode(database.handle()) & 0xff) != SQLITE_BUSY) {
    database.Fail("running BEGIN IMMEDIATE;");
  }
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(database_.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  database_.Execute("COMMIT;");
  open_ = false;
}

}  // namespace login_history
