// The one way the store's stages run their statements: a plain record of functions over a
// connection of its own kind. The plugin's runner (KepadbRunner, store/login_history.h)
// builds each statement's text through the database client's escaping and runs it, as
// every call of Analyze does; login-replay's backtest has one over SQLite directly that
// prepares each template once and binds the values. The stages (first-login tracking,
// the rules' questions, the recorder) are written once, against this record.
#pragma once

#include <cstdint>
#include <string>

#include "store/statement.h"

namespace abnormal_login {

// What a query found in its first row.
struct FoundRow {
  bool found = false;
  // The row's "id" and "ip" columns when the runner reads them; 0 and empty when it tells
  // only whether a row came back (the plugin's own runner, whose caller needs no more).
  int64_t id = 0;
  std::string ip;
};

// Every function runs one statement and raises PluginFailure when it fails, after "Fail
// to execute database [statement]" (MessageId::kExecuteStatement, the statement as
// LoggableStatement shows it).
struct StatementRunner {
  void *connection;  // borrowed: the runner's own connection record
  // The text of `column` in the first row, or empty text when there is none. Raises
  // PluginFailure also without a line for a missing result or field, and after "Fail to
  // fetch row" with the message id `fetch_row_message` when the row cannot be fetched.
  std::string (*first_field)(void *connection, const StatementCall &call, const char *column,
                             MessageId fetch_row_message);
  // Whether the query gives a row, with the row's id and address where the runner reads
  // them. Raises PluginFailure also for a missing result.
  FoundRow (*find_row)(void *connection, const StatementCall &call);
  // Runs a statement whose rows, if any, are not read.
  void (*execute)(void *connection, const StatementCall &call);
};

}  // namespace abnormal_login
