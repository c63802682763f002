#include <syslog.h>

#include "log_lines.h"
#include "store/login_history.h"
#include "store/statement.h"
#include "store/statements.h"

namespace abnormal_login {

void LoginHistory::Record(const LoginEvent &login) const noexcept {
  DBConnection_tag *const connection = connection_.get();
  try {
    // The id of the user's row for this address and token, or empty text when there is
    // none.
    const std::string row_id = QueryFirstField(
        connection,
        BuildStatement(connection, kFindSource, login.uid, login.ip, Secret(login.token)), "id",
        kLineFetchLoginSource);
    const Statement sql =
        row_id.empty() ? BuildStatement(connection, kAddSource, login.uid, login.ip,
                                        login.country_code, Secret(login.token), login.timestamp)
                       : BuildStatement(connection, kRefreshSource, login.timestamp, row_id);
    ExecuteQuery(connection, sql);  // the result is released at once, unread
  } catch (...) {
    syslog(LOG_ERR, "%s:%d Fail to set record to database.", kLogSource, kLineRecordLogin);
  }
}

}  // namespace abnormal_login
