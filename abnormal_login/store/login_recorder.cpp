#include "store/login_recorder.h"

#include <syslog.h>

#include <exception>

#include "log_lines.h"
#include "store/statement.h"

namespace abnormal_login {
namespace {

constexpr char kFindSource[] =
    "SELECT id FROM login WHERE uid = '@KEPA:VAR' AND ip = '@KEPA:VAR' AND token = "
    "'@KEPA:VAR' limit 1;";
constexpr char kRefreshSource[] =
    "UPDATE login SET last_timestamp = '@KEPA:VAR' WHERE id = '@KEPA:VAR';";
constexpr char kAddSource[] =
    "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES ('@KEPA:VAR', "
    "'@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR');";

}  // namespace

LoginRecorder::LoginRecorder(const LoginEvent &login, DBConnection_tag *const &connection)
    : login_(login), connection_(connection) {}

LoginRecorder::~LoginRecorder() {
  try {
    Record();
  } catch (...) {
    syslog(LOG_ERR, "%s:%d Fail to set record to database.", kLogSource, kLineRecordLogin);
  }
}

void LoginRecorder::Record() const {
  DBConnection_tag *const connection = connection_;
  // The id of the user's row for this address and token, or empty text when there is none.
  const std::string row_id = QueryFirstField(
      connection,
      BuildStatement(connection, kFindSource, login_.uid, login_.ip, Secret(login_.token)), "id",
      kLineFetchLoginSource);
  const Statement sql =
      row_id.empty()
          ? BuildStatement(connection, kAddSource, login_.uid, login_.ip, login_.country_code,
                           Secret(login_.token), login_.timestamp)
          : BuildStatement(connection, kRefreshSource, login_.timestamp, row_id);
  QueryResult done = ExecuteQuery(connection, sql);
  done.reset();
}

}  // namespace abnormal_login
