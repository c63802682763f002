// A history file reached through SQLite directly, for login-replay's backtest: one
// connection for the whole run, each of the store's statement templates prepared once
// with its "'@KEPA:VAR'" tokens as bound parameters (a bound text compares and converts
// exactly like the text literal the plugin's escaping makes), and the events' statements
// grouped into transactions that the caller begins and commits. The store's stages run on
// it through Runner(), the same functions that run on the plugin's own connections.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/statement_runner.h"

namespace login_replay {

// A history file that cannot be opened, set up or written; what() says what and why.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a history keeps what is committed: as the plugin's own files (durable once a
// commit returns), or as a scratch file that only this run reads (a part of a parallel
// backtest: no sync, the journal in memory), which a crash may leave damaged.
enum class Durability { kDurable, kScratch };

class DirectHistory {
 public:
  // Opens the history file `path`, making it (mode 0600) when missing. The file and the
  // files SQLite opens beside it must be the caller's own as the plugin requires of its
  // own (no symbolic link, one link, owned by the caller; modes narrowed to 0600). The
  // connection has the plugin's settings (rollback journal in TRUNCATE mode,
  // synchronous=FULL) and waits up to 10 s for others' locks; the schema of
  // history_format/schema.h is made when the file does not have it. Raises HistoryError.
  explicit DirectHistory(const std::string &path, Durability durability = Durability::kDurable);
  // Rolls back a transaction still open, so the file keeps its last commit; closes.
  ~DirectHistory();
  DirectHistory(const DirectHistory &) = delete;
  DirectHistory &operator=(const DirectHistory &) = delete;

  // The runner of the store's stages over this connection; valid while this object
  // lives. Its find_row reads the row's id and address.
  abnormal_login::StatementRunner Runner();

  // Begins a transaction that takes the file's write lock at once (waiting as above).
  void Begin();
  // Commits it; durable once this returns. Raises HistoryError when the commit fails.
  void Commit();
  // Whether a transaction that Begin opened was rolled back by SQLite itself (a full
  // disk, an I/O error): the statements since then ran outside it, and the batch is lost.
  bool TransactionLost() const;

  // The connection, for statements of the run's own (a parallel backtest's seeding and
  // merging); owned by this object.
  sqlite3 *Connection() { return db_; }
  // Runs `sql` (statements without parameters); raises HistoryError saying `what` failed.
  void Exec(const char *sql, const char *what);

 private:
  struct Prepared {
    const char *format_text;  // the template, by address
    sqlite3_stmt *statement;
  };
  // The prepared statement of `call`'s template with its values bound.
  sqlite3_stmt *Bind(const abnormal_login::StatementCall &call);

  static std::string FirstField(void *history, const abnormal_login::StatementCall &call,
                                const char *column, abnormal_login::MessageId fetch_row_message);
  static abnormal_login::FoundRow FindRow(void *history, const abnormal_login::StatementCall &call);
  static void Execute(void *history, const abnormal_login::StatementCall &call);

  sqlite3 *db_ = nullptr;
  std::vector<Prepared> prepared_;
  bool in_transaction_ = false;
};

// Whether `path` names the same file as `other` (both exist and are one inode).
bool SameFile(const std::string &path, const std::string &other);

}  // namespace login_replay
