#include "store/statement.h"

#include <cstdlib>
#include <cstring>

#include "failure.h"
#include "log_lines.h"
#include "log_text.h"

namespace abnormal_login {
namespace {

constexpr char kToken[] = "@KEPA:VAR";

// Runs `sql`; on failure logs MessageId::kExecuteStatement with the text `loggable` makes and
// raises.
template <typename Loggable>
QueryResult Execute(DBConnection_tag *connection, const char *sql, const Loggable &loggable) {
  DBResult_tag *rows = nullptr;
  if (KEPADBExecute(connection, sql, &rows) < 0) {
    LogMessage(MessageId::kExecuteStatement, "Fail to execute database [%s]", loggable().c_str());
    throw PluginFailure("execute statement");
  }
  return QueryResult(rows);
}

// The client's escaping of `call`'s template with its values, one argument per token.
char *EscapeCall(int database_type, const StatementCall &call) {
  const auto value = [&](size_t i) { return call.values[i].text.data(); };
  const char *format = call.format_text;
  switch (call.value_count) {
    case 1: return KEPADBEscapeStringEX3(database_type, format, value(0));
    case 2: return KEPADBEscapeStringEX3(database_type, format, value(0), value(1));
    case 3: return KEPADBEscapeStringEX3(database_type, format, value(0), value(1), value(2));
    case 4:
      return KEPADBEscapeStringEX3(database_type, format, value(0), value(1), value(2), value(3));
    case 5:
      return KEPADBEscapeStringEX3(database_type, format, value(0), value(1), value(2), value(3),
                                   value(4));
    default: return nullptr;
  }
}

}  // namespace

// Made from the template, not from the escaped text: nothing is searched for in the
// escaped text, so no value can unmask the secret, whatever it holds.
std::string LoggableStatement(const StatementCall &call) {
  std::string line;
  const char *rest = call.format_text;
  for (size_t i = 0; i < call.value_count; ++i) {
    const StatementValue &value = call.values[i];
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

BuiltStatement BuildStatement(DBConnection_tag *connection, const StatementCall &call) {
  const int database_type = KEPADBDatabaseTypeGet(connection);
  return BuiltStatement{OwnStatementText(EscapeCall(database_type, call)), call};
}

StatementText OwnStatementText(char *text) {
  if (text == nullptr) throw PluginFailure("escape statement");
  return StatementText(text);
}

QueryResult ExecuteQuery(DBConnection_tag *connection, const BuiltStatement &statement) {
  return Execute(connection, statement.sql.get(),
                 [&] { return LoggableStatement(statement.call); });
}

QueryResult ExecuteQuery(DBConnection_tag *connection, const char *sql) {
  return Execute(connection, sql, [&] {
    std::string line;
    const std::string_view text(sql);
    AppendLoggable(line, text, LoggedForm::kText, text.size());
    return line;
  });
}

std::string QueryFirstField(DBConnection_tag *connection, const BuiltStatement &statement,
                            const char *column, MessageId fetch_row_message) {
  QueryResult rows = ExecuteQuery(connection, statement);
  if (rows == nullptr) throw PluginFailure("query result");
  if (KEPADBNumRows(rows.get()) == 0) return std::string();
  int row = 0;
  if (KEPADBFetchRow(rows.get(), &row) < 0) {
    LogMessage(fetch_row_message, "Fail to fetch row");
    throw PluginFailure("fetch row");
  }
  const char *field = KEPADBFetchField(rows.get(), row, column);
  if (field == nullptr) throw PluginFailure("fetch field");
  return std::string(field);
}

}  // namespace abnormal_login
