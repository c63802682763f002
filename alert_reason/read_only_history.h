// The plugin's history file opened for reading only, for login-watch to learn what the
// history knew of a user just before Analyze records their login. SQLite's read-only
// open: nothing is written, no journal is made; the file must be a regular file of the
// caller's own (own_file.h), as the plugin requires of its own. Reads wait a short while
// for a writer's lock, then fail: the alert is then given without its reason, never held up.
// The connection may stay open across the plugin's calls: it holds no lock between reads,
// and each read transaction sees the file as the plugin's last commit left it.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/statement_runner.h"

namespace alert_reason {

// A history that cannot be opened or read; what() says which and why.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a read waits for a lock that a writer holds.
inline constexpr int kReadBusyMs = 2000;

class ReadOnlyHistory {
 public:
  // Opens `path` read-only. Raises ReadError when it is missing, is no file of the
  // caller's own, or cannot be opened.
  explicit ReadOnlyHistory(const std::string &path);
  // Whether `path` still names the file that was opened (not replaced, not removed).
  bool StillAtItsName() const;
  ~ReadOnlyHistory();
  ReadOnlyHistory(const ReadOnlyHistory &) = delete;
  ReadOnlyHistory &operator=(const ReadOnlyHistory &) = delete;

  // A runner whose queries read this file: first_field and find_row; execute raises (a
  // read-only runner runs no write). Every failure raises ReadError, without a log line.
  // Valid while this object lives.
  abnormal_login::StatementRunner Runner();
  // Runs `sql`, one static statement without parameters or rows ("BEGIN;"), prepared at
  // its first run. Raises ReadError.
  void Exec(const char *sql);

 private:
  sqlite3_stmt *Prepare(const abnormal_login::StatementCall &call);
  static std::string FirstField(void *history, const abnormal_login::StatementCall &call,
                                const char *column, abnormal_login::MessageId);
  static abnormal_login::FoundRow FindRow(void *history, const abnormal_login::StatementCall &call);
  static void Execute(void *history, const abnormal_login::StatementCall &call);

  struct Prepared {
    const char *format_text;  // the template, by address
    sqlite3_stmt *statement;
  };

  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  sqlite3 *db_ = nullptr;
  std::vector<Prepared> prepared_;  // each template prepared once
};

}  // namespace alert_reason
