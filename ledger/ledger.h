// The ledger of logins: one row for every login that login-watch analyses or that
// login-replay --ledger replays, with its time, user, uid, address, country, token as
// shown, protocol, source, the decision's name and its reason in words, and the alert's
// id when it raised one. An SQLite file of its own ("ledger.sqlite" in the watcher's state
// directory), whose schema (the tables "ledger_format" and "logins") is made when missing.
//
// The file is opened as every file beside the history is (own_file.h): never through a
// symbolic link, never a FIFO, a regular file of the effective user's with one link; the
// descriptor checked is kept open, and the name must still lead to it once SQLite opened
// it. The writer's own table "writer_position" holds the journal cursor of the last entry
// whose row was committed (login-watch: an entry analysed again after a crash, up to that
// cursor, gets no second row); a reader of the logins needs nothing of it.
//
// Not thread-safe: one connection for one thread.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledger {

// The file's format version, the one row of "ledger_format".
inline constexpr int kLedgerFormat = 1;
// The ledger's name in login-watch's state directory.
inline constexpr char kLedgerFileName[] = "ledger.sqlite";
// How long a write waits for another connection's lock.
inline constexpr int kLedgerBusyMs = 5000;

// A ledger that cannot be opened, made, written or pruned; what() says which and why.
class LedgerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One login, as the "logins" table holds it.
struct LedgerRow {
  int64_t time = 0;  // Unix seconds
  std::string user, uid, address, country, token, protocol, source, decision, reason;
  std::string alert_id;  // empty: no alert (NULL in the file)
};

class Ledger {
 public:
  // Opens `path` for writing, making the file (mode 0600) and its schema when missing.
  // Raises LedgerError: the name is a symbolic link, a FIFO or anything else than a
  // regular file of our own with one link ("<path> is a symbolic link"), the file cannot
  // be opened, or it is of another format version.
  explicit Ledger(const std::string &path);
  ~Ledger();
  Ledger(const Ledger &) = delete;
  Ledger &operator=(const Ledger &) = delete;

  const std::string &Path() const { return path_; }

  // Adds `rows` in one transaction, synced when it returns, with `position` (a journal
  // cursor; empty: left as it was) as the writer's position. A row whose alert id the file
  // holds already is not added again. Raises LedgerError; nothing of the call is then in
  // the file.
  void Append(const std::vector<LedgerRow> &rows, const std::string &position = std::string());
  // The writer's position: the cursor of the last Append that gave one; empty when none.
  std::string Position();
  // Removes the rows whose time is before `before` (Unix seconds), in one transaction;
  // gives how many. Raises LedgerError.
  uint64_t PruneBefore(int64_t before);
  // Every row, in the order of analysis (for the tests and the page's makers).
  std::vector<LedgerRow> Rows();

 private:
  void Exec(const char *sql);
  [[noreturn]] void Fail(const std::string &what);
  sqlite3_stmt *Prepare(sqlite3_stmt *&statement, const char *sql);

  std::string path_;
  int fd_ = -1;  // the descriptor checked, kept open while SQLite's is
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  sqlite3_stmt *position_ = nullptr;
};

// Removes the rows of the ledger at `path` that are older than `days` days before `now`
// (Unix seconds); a missing file is no error (nothing to prune). Gives how many were
// removed. Raises LedgerError.
uint64_t PruneLedger(const std::string &path, unsigned days, int64_t now);

}  // namespace ledger
