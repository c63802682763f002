#include "log_lines.h"
#include "store/login_history.h"
#include "store/statement_templates.h"

namespace abnormal_login {

void RecordLogin(const StatementRunner &runner, const LoginEvent &login) noexcept {
  try {
    // The id of the user's row for this address and token, or empty text when there is
    // none.
    const std::string row_id = runner.first_field(
        runner.connection, Call(kFindSource, login.uid, login.ip, Secret(login.token)), "id",
        MessageId::kFetchLoginSource);
    const StatementCall call = row_id.empty()
                                   ? Call(kAddSource, login.uid, login.ip, login.country_code,
                                          Secret(login.token), login.timestamp)
                                   : Call(kRefreshSource, login.timestamp, row_id);
    runner.execute(runner.connection, call);  // the result is released at once, unread
  } catch (...) {
    LogMessage(MessageId::kRecordLogin, "Fail to set record to database.");
  }
}

}  // namespace abnormal_login
