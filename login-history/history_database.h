// The login history file as login-history opens it: an existing SQLite 3 file, reached
// through the SQLite C API, never created and never followed through a symbolic link.
// The plugin writes the same file from the host at any time, so every access waits for
// the plugin's locks (standard SQLite file locking) instead of failing at once.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "history_turns.h"

namespace login_history {

enum class Access {
  kRead,   // SQLITE_OPEN_READONLY: nothing can be written, not even a journal
  kWrite,  // SQLITE_OPEN_READWRITE without CREATE, in the plugin's journal settings
};

// How long a statement waits for a lock the plugin holds before it fails. The plugin's
// calls each hold the file for a few milliseconds at most; its own wait is 10 s.
inline constexpr int kBusyTimeoutMs = 30000;

// The open file. Owns the connection and closes it when destroyed.
class HistoryDatabase {
 public:
  // Opens the file at `path` once it and its companions have passed the checks of
  // history_files.h, with every open SQLite makes of it or beside it checked on its
  // descriptor (checked_opens.h). Raises HistoryError when it does not exist, is a symbolic
  // link, not a regular file or not the user's own, when a companion is refused (also one
  // put there after the checks, as SQLite opens it), or when it cannot be opened;
  // WalModeError when the file is in WAL mode. Every connection is defensive:
  // SQLITE_DBCONFIG_DEFENSIVE, no trusted schema (functions in the file's schema run only when
  // innocuous), and triggers and views of the file never run (login-history uses neither), so
  // nothing planted in the file runs with the administrator's command. kWrite also opens the
  // plugin's turns (history_turns.h). For kWrite it sets journal_mode TRUNCATE and synchronous
  // FULL, the plugin's own settings, in a turn, so that the file stays in one journal mode and
  // every commit is durable; that first statement is also where a file that is not an SQLite
  // database is found out. A kWrite connection's journal has its directory synced once for each
  // journal file rather than at every transaction (journal_entry_sync.h). kRead reads nothing yet.
  HistoryDatabase(const std::string &path, Access access);
  ~HistoryDatabase();
  HistoryDatabase(const HistoryDatabase &) = delete;
  HistoryDatabase &operator=(const HistoryDatabase &) = delete;

  sqlite3 *handle() const { return db_; }
  const std::string &path() const { return path_; }
  // The plugin's turns at this file; null for kRead.
  history_turns::HistoryTurns *turns() const { return turns_.get(); }

  // Runs SQL that gives no rows the caller needs. Raises HistoryError (see Fail).
  void Execute(const char *sql) const;

  // Raises HistoryError for the connection's last error during `what` ("reading the
  // sources", ...): a file that is not a database, a damaged one and a lock that stayed
  // taken get their own wording, and so does an open refused by checked_opens.h (its
  // message); anything else "PATH: what: <SQLite's message>".
  [[noreturn]] void Fail(const std::string &what) const;

 private:
  std::string path_;
  sqlite3 *db_ = nullptr;
  std::unique_ptr<history_turns::HistoryTurns> turns_;
};

// One prepared statement on an open file, finalized when destroyed. Values are always
// bound, never written into the SQL text.
class Statement {
 public:
  // Raises HistoryError when the SQL cannot be prepared.
  Statement(const HistoryDatabase &database, const char *sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Bind parameter `index` (1-based). The text is copied.
  Statement &Bind(int index, int64_t value);
  Statement &Bind(int index, const std::string &text);
  // Steps once: true with a row to read, false when done. Raises HistoryError.
  bool Step();
  // Steps until done, for a statement without rows.
  void Run();
  // Makes the statement ready to run again with new bindings.
  void Reset();

  sqlite3_stmt *handle() const { return statement_; }

 private:
  const HistoryDatabase &database_;
  sqlite3_stmt *statement_ = nullptr;
};

// One transaction, rolled back when destroyed without Commit (an error passing, a dry
// run). kRead: a deferred transaction, so that all reads see one state of the file;
// kWrite: BEGIN IMMEDIATE, taking the write lock before the first read, so that what
// the command counts is what it deletes.
class Transaction {
 public:
  Transaction(const HistoryDatabase &database, Access access);
  // kWrite, waiting at most `lock_wait` for the write lock (rather than kBusyTimeoutMs):
  // began() is false when another connection held the lock all that time, and nothing is
  // open then. Raises HistoryError for any other failure.
  Transaction(const HistoryDatabase &database, std::chrono::milliseconds lock_wait);
  ~Transaction();
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  // Commits; raises HistoryError when the commit fails (nothing is changed then).
  void Commit();
  bool began() const { return open_; }

 private:
  const HistoryDatabase &database_;
  bool open_ = true;
};

}  // namespace login_history
