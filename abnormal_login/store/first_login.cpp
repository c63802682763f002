#include "log_lines.h"
#include "store/login_history.h"
#include "store/statement.h"
#include "store/statements.h"

namespace abnormal_login {

std::string LoginHistory::TrackFirstLogin(const LoginEvent &login) const {
  DBConnection_tag *const connection = connection_.get();
  std::string first_login =
      QueryFirstField(connection, BuildStatement(connection, kReadFirstLogin, login.uid),
                      "timestamp", kLineFetchFirstLogin);
  // The text decides, not the row count: a stored time that reads back empty counts as
  // none, and the insert below then fails on the user's key.
  if (!first_login.empty()) return first_login;

  ExecuteQuery(connection,
               BuildStatement(connection, kStoreFirstLogin, login.uid, login.timestamp));
  return std::string();
}

}  // namespace abnormal_login
