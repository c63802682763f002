// The plugin's own statement runner: every statement built through the database client's
// escaping and run through KEPADBExecute, on the connection of one LoginHistory.
#include "failure.h"
#include "store/login_history.h"
#include "store/statement.h"

namespace abnormal_login {
namespace {

DBConnection_tag *ConnectionOf(void *connection) {
  return static_cast<DBConnection_tag *>(connection);
}

std::string FirstField(void *connection, const StatementCall &call, const char *column,
                       MessageId fetch_row_message) {
  DBConnection_tag *const client = ConnectionOf(connection);
  return QueryFirstField(client, BuildStatement(client, call), column, fetch_row_message);
}

// Only whether a row came back: the row itself is not fetched.
FoundRow FindRow(void *connection, const StatementCall &call) {
  DBConnection_tag *const client = ConnectionOf(connection);
  const QueryResult rows = ExecuteQuery(client, BuildStatement(client, call));
  if (rows == nullptr) throw PluginFailure("query result");
  FoundRow found;
  found.found = KEPADBNumRows(rows.get()) != 0;
  return found;
}

void Execute(void *connection, const StatementCall &call) {
  DBConnection_tag *const client = ConnectionOf(connection);
  ExecuteQuery(client, BuildStatement(client, call));
}

}  // namespace

StatementRunner LoginHistory::Runner() const {
  return StatementRunner{connection_.get(), FirstField, FindRow, Execute};
}

}  // namespace abnormal_login
