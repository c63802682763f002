#include "decimal_time.h"
#include "log_lines.h"
#include "store/login_history.h"
#include "store/statement_templates.h"

namespace abnormal_login {

std::optional<uint64_t> TrackFirstLogin(const StatementRunner &runner, const LoginEvent &login) {
  const std::string first_login =
      runner.first_field(runner.connection, Call(kReadFirstLogin, login.uid), "timestamp",
                         MessageId::kFetchFirstLogin);
  // The text decides, not the row count: a stored time that reads back empty counts as
  // none, and the insert below then fails on the user's key.
  if (!first_login.empty()) return ParseDecimalTime(first_login);

  runner.execute(runner.connection, Call(kStoreFirstLogin, login.uid, login.timestamp));
  return std::nullopt;
}

}  // namespace abnormal_login
