#include "store/statement.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "log_lines.h"
#include "log_text.h"

namespace abnormal_login {
namespace {

constexpr char kToken[] = "@KEPA:VAR";

// The statement as its log line shows it, made from the template: the text between the
// tokens as it stands, each value as its literal's content (escaped and capped for the
// log), the mask in place of a secret that is not empty. Nothing is searched for in the
// escaped text, so no value can unmask the secret, whatever it holds.
std::string LoggableStatement(const Statement &statement) {
  std::string line;
  const char *rest = statement.format_text;
  for (size_t i = 0; i < statement.value_count; ++i) {
    const StatementValue &value = statement.values[i];
    const char *token = std::strstr(rest, kToken);
    if (token == nullptr) break;
    line.append(rest, token);
    if (value.secret && !value.text.empty()) {  // an empty one gives nothing away
      line += kMaskedSecret;
    } else {
      AppendLoggable(line, value.text, LoggedForm::kSqlLiteral, kLoggedValueCap);
    }
    rest = token + sizeof kToken - 1;
  }
  line += rest;
  return line;
}

// Runs `sql`; on failure logs line 393 with the text `loggable` makes and raises.
template <typename Loggable>
QueryResult Execute(DBConnection_tag *connection, const char *sql, const Loggable &loggable) {
  DBResult_tag *rows = nullptr;
  if (KEPADBExecute(connection, sql, &rows) < 0) {
    syslog(LOG_ERR, "%s:%d Fail to execute database [%s]", kLogSource, kLineExecuteStatement,
           loggable().c_str());
    throw PluginFailure("execute statement");
  }
  return QueryResult(rows);
}

}  // namespace

StatementText OwnStatementText(char *text) {
  if (text == nullptr) throw PluginFailure("escape statement");
  return StatementText(text);
}

QueryResult ExecuteQuery(DBConnection_tag *connection, const Statement &statement) {
  return Execute(connection, statement.sql.get(), [&] { return LoggableStatement(statement); });
}

QueryResult ExecuteQuery(DBConnection_tag *connection, const char *sql) {
  return Execute(connection, sql, [&] {
    std::string line;
    const std::string_view text(sql);
    AppendLoggable(line, text, LoggedForm::kText, text.size());
    return line;
  });
}

std::string QueryFirstField(DBConnection_tag *connection, const Statement &statement,
                            const char *column, int fetch_row_line) {
  QueryResult rows = ExecuteQuery(connection, statement);
  if (rows == nullptr) throw PluginFailure("query result");
  if (KEPADBNumRows(rows.get()) == 0) return std::string();
  int row = 0;
  if (KEPADBFetchRow(rows.get(), &row) < 0) {
    syslog(LOG_ERR, "%s:%d Fail to fetch row", kLogSource, fetch_row_line);
    throw PluginFailure("fetch row");
  }
  const char *field = KEPADBFetchField(rows.get(), row, column);
  if (field == nullptr) throw PluginFailure("fetch field");
  return std::string(field);
}

}  // namespace abnormal_login
