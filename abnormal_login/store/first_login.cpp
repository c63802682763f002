#include "store/first_login.h"

#include <exception>

#include "log_lines.h"
#include "store/statement.h"

namespace abnormal_login {
namespace {

constexpr char kReadFirstLogin[] =
    "SELECT timestamp FROM first_login WHERE uid = '@KEPA:VAR' limit 1;";
constexpr char kStoreFirstLogin[] =
    "INSERT INTO first_login (uid, timestamp) VALUES ('@KEPA:VAR', '@KEPA:VAR');";

}  // namespace

std::string TrackFirstLogin(DBConnection_tag *connection, const LoginEvent &login) {
  std::string first_login =
      QueryFirstField(connection, BuildStatement(connection, kReadFirstLogin, login.uid),
                      "timestamp", kLineFetchFirstLogin);
  // The text decides, not the row count: a stored time that reads back empty counts as
  // none, and the insert below then fails on the user's key.
  if (!first_login.empty()) return first_login;

  const Statement sql = BuildStatement(connection, kStoreFirstLogin, login.uid, login.timestamp);
  QueryResult done = ExecuteQuery(connection, sql);
  done.reset();
  return std::string();
}

}  // namespace abnormal_login
