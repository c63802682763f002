// The detection rules' two questions of the history.
#include "failure.h"
#include "store/login_history.h"
#include "store/statement.h"
#include "store/statements.h"

namespace abnormal_login {
namespace {

// Runs a query and tells whether it found a row.
bool FindsRow(DBConnection_tag *connection, const Statement &statement) {
  const QueryResult rows = ExecuteQuery(connection, statement);
  if (rows == nullptr) throw PluginFailure("query result");
  return KEPADBNumRows(rows.get()) != 0;
}

}  // namespace

bool LoginHistory::KnowsSource(const LoginEvent &login) const {
  DBConnection_tag *const connection = connection_.get();
  return FindsRow(connection, BuildStatement(connection, kKnownSourceQuery, login.uid, login.ip,
                                             login.uid, Secret(login.token)));
}

bool LoginHistory::KnowsCountry(const LoginEvent &login) const {
  DBConnection_tag *const connection = connection_.get();
  return FindsRow(connection,
                  BuildStatement(connection, kKnownCountryQuery, login.uid, login.country_code));
}

}  // namespace abnormal_login
