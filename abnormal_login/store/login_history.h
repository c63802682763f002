// The login history: the store's stages, written once against a StatementRunner, and the
// history of one call of Analyze, the SQLite file under the data directory reached
// through one connection that a LoginHistory owns. The store is the only place in the
// plugin that speaks SQL; every stage that reads or writes the history goes through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "login_event.h"
#include "platform/kepadb_client.h"
#include "store/statement_runner.h"

namespace abnormal_login {

struct CloseConnection {
  void operator()(DBConnection_tag *connection) const { KEPADBClose(connection); }
};
// An open connection, closed with KEPADBClose when its owner goes.
using Connection = std::unique_ptr<DBConnection_tag, CloseConnection>;

class LoginHistory {
 public:
  // Store setup: makes the data directory (0755) and the database file when missing,
  // connects, and makes sure the schema of history_format/schema.h is in place. A failing step
  // writes its log line (MessageId kCreateDirectory, kTouchDatabase, kConnectDatabase,
  // kExecuteStatement) and raises PluginFailure; a connection that was opened before a
  // failing step is closed, and none is opened after a failed connect.
  LoginHistory();
  // Closes the connection.
  ~LoginHistory() = default;
  LoginHistory(const LoginHistory &) = delete;
  LoginHistory &operator=(const LoginHistory &) = delete;

  // The runner of the plugin's own statements over this object's connection: each
  // statement built through the database client's escaping and run as it is, its rows
  // read through the client. Valid while this object lives.
  StatementRunner Runner() const;

 private:
  Connection connection_;
};

// First-login tracking. When the user has a first-login text, gives its time, converted
// as ParseDecimalTime does: the detection rules go on. When the user has none (or it
// reads back empty), stores the login's own timestamp text as the user's first login and
// gives no time: the analysis of this event is complete. Raises PluginFailure on failure,
// after "Fail to execute database" (MessageId::kExecuteStatement) or "Fail to fetch row"
// (MessageId::kFetchFirstLogin) where the step has a line; and, without a line,
// std::invalid_argument("stoul") or std::out_of_range("stoul") for a stored text that does
// not convert, so that every later event of that user fails.
std::optional<uint64_t> TrackFirstLogin(const StatementRunner &runner, const LoginEvent &login);

// Whether the user logged in before from the login's address or with its token (which
// must not be empty), and the row found first (the address's, when both match) where the
// runner reads it. Raises PluginFailure on failure, after MessageId::kExecuteStatement
// when the query fails (the token masked in it).
FoundRow KnowsSource(const StatementRunner &runner, const LoginEvent &login);
// Whether the user logged in before from the login's country (which must not be empty),
// and that row where the runner reads it. Raises as KnowsSource.
FoundRow KnowsCountry(const StatementRunner &runner, const LoginEvent &login);

// Adds the login to table login, or sets last_timestamp of its (uid, ip, token) row;
// a new row keeps the login's country for good. Never raises: a failure is logged
// ("Fail to set record to database.", MessageId::kRecordLogin, after the failing step's
// own line) and dropped, since it runs while the call may already be failing.
void RecordLogin(const StatementRunner &runner, const LoginEvent &login) noexcept;

}  // namespace abnormal_login
