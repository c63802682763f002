// The detection rules' two questions of the history.
#include "store/login_history.h"
#include "store/statement_templates.h"

namespace abnormal_login {

FoundRow KnowsSource(const StatementRunner &runner, const LoginEvent &login) {
  return runner.find_row(runner.connection, Call(kKnownSourceQuery, login.uid, login.ip, login.uid,
                                                 Secret(login.token)));
}

FoundRow KnowsCountry(const StatementRunner &runner, const LoginEvent &login) {
  return runner.find_row(runner.connection,
                         Call(kKnownCountryQuery, login.uid, login.country_code));
}

}  // namespace abnormal_login
