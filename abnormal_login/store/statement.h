// Building and running the SQL statements of the login history.
//
// A template holds one "@KEPA:VAR" token, between single quotes, per value. Statement
// texts and query results are held by shared owners whose last release frees them with
// the database client's matching function.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/kepadb_client.h"

namespace abnormal_login {

// A NUL-terminated SQL text, released with free(3).
using StatementText = std::shared_ptr<char>;
// A result set, released with KEPADBFreeResult (also when it holds null).
using QueryResult = std::shared_ptr<DBResult_tag>;

// A value of a statement that is a secret (a login token): the statement runs with it,
// and its log line shows the mask in its place, whatever the other values hold.
struct SecretValue {
  const std::string &text;
};
inline SecretValue Secret(const std::string &text) { return SecretValue{text}; }

// One value of a built statement, as its log line is made from it.
struct StatementValue {
  std::string_view text;  // what the escaping saw of the value: up to its first NUL
  bool secret;
};

// A statement built from a template: the SQL text that runs, and the template and the
// values that its log line is made from when one is written. The values are views of
// the caller's texts, which outlive the statement.
struct Statement {
  StatementText sql;
  const char *format_text;  // a static text
  std::vector<StatementValue> values;  // in token order
};

// The number of "@KEPA:VAR" tokens in `format_text`.
size_t CountStatementTokens(const char *format_text);

// Takes an escaped text from the database client into its owner. Raises std::exception,
// without a log line, when `text` is null; releases it when the owner cannot be made.
StatementText OwnStatementText(char *text);

// A copy of a fixed statement, held like an escaped one.
StatementText CopyStatementText(const char *sql);

// Runs a built statement on the open connection. On failure logs "Fail to execute
// database [statement]" (line 393) and raises std::exception. The logged statement is
// made from the template: each value as the content of its SQL literal (quotes doubled,
// as the escaping does), escaped and capped as log_text.h says, and the mask in the place
// of a secret value. Gives the result set, which may hold null: callers that read rows
// test for it.
QueryResult ExecuteQuery(DBConnection_tag *connection, const Statement &statement);

// Runs a fixed statement (no values); on failure logs line 393 with the statement's text
// and raises std::exception, as above.
QueryResult ExecuteQuery(DBConnection_tag *connection, const StatementText &sql);

// Runs a query and gives the text of `column` in its first row, or empty text when it
// found no row. Raises std::exception: after ExecuteQuery's line when the query fails;
// without a line for a null result set or a null field; after "Fail to fetch row" with
// the source line `fetch_row_line` when the row cannot be fetched.
std::string QueryFirstField(DBConnection_tag *connection, const Statement &statement,
                            const char *column, int fetch_row_line);

namespace statement_values {

inline const std::string &Text(const std::string &value) { return value; }
inline const std::string &Text(const SecretValue &value) { return value.text; }
inline StatementValue Logged(const std::string &value) { return {value.c_str(), false}; }
inline StatementValue Logged(const SecretValue &value) { return {value.text.c_str(), true}; }

}  // namespace statement_values

// Builds one statement from `format_text` (a static text) and one value per token, in
// token order: each a std::string, or Secret(text) for a secret. The number of values
// must match the number of tokens (else std::logic_error, before the client is called).
// Raises std::exception, without a log line, when the client gives no text.
template <typename... Values>
Statement BuildStatement(DBConnection_tag *connection, const char *format_text,
                         const Values &...values) {
  static_assert(((std::is_same_v<Values, std::string> || std::is_same_v<Values, SecretValue>) &&
                 ...),
                "values are texts");
  if (CountStatementTokens(format_text) != sizeof...(Values)) {
    throw std::logic_error("statement template and values do not match");
  }
  const int database_type = KEPADBDatabaseTypeGet(connection);
  StatementText sql = OwnStatementText(
      KEPADBEscapeStringEX3(database_type, format_text, statement_values::Text(values).c_str()...));
  return Statement{std::move(sql), format_text, {statement_values::Logged(values)...}};
}

}  // namespace abnormal_login
