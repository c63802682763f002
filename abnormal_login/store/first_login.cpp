#include "store/first_login.h"

#include <syslog.h>

#include <exception>

#include "log_lines.h"
#include "store/statement.h"

namespace abnormal_login {
namespace {

constexpr char kReadFirstLogin[] =
    "SELECT timestamp FROM first_login WHERE uid = '@KEPA:VAR' limit 1;";
constexpr char kStoreFirstLogin[] =
    "INSERT INTO first_login (uid, timestamp) VALUES ('@KEPA:VAR', '@KEPA:VAR');";

std::string ReadFirstLogin(DBConnection_tag *connection, const LoginEvent &login) {
  StatementText sql = BuildStatement(connection, kReadFirstLogin, login.uid);
  QueryResult rows = ExecuteQuery(connection, sql);
  if (rows == nullptr) throw std::exception();
  std::string first_login;
  if (KEPADBNumRows(rows.get()) != 0) {
    int row = 0;
    if (KEPADBFetchRow(rows.get(), &row) < 0) {
      syslog(LOG_ERR, "%s:%d Fail to fetch row", kLogSource, kLineFetchFirstLogin);
      throw std::exception();
    }
    const char *timestamp = KEPADBFetchField(rows.get(), row, "timestamp");
    if (timestamp == nullptr) throw std::exception();
    first_login = timestamp;
  }
  return first_login;
}

}  // namespace

std::string TrackFirstLogin(DBConnection_tag *connection, const LoginEvent &login) {
  std::string first_login = ReadFirstLogin(connection, login);
  if (!first_login.empty()) return first_login;

  StatementText sql = BuildStatement(connection, kStoreFirstLogin, login.uid, login.timestamp);
  QueryResult done = ExecuteQuery(connection, sql);
  done.reset();
  return std::string();
}

}  // namespace abnormal_login
