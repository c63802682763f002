// Building and running the SQL statements of the login history.
//
// A template holds one "@KEPA:VAR" token, between single quotes, per value. Statement
// texts and query results are held by shared owners whose last release frees them with
// the database client's matching function.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/kepadb_client.h"

namespace abnormal_login {

// A NUL-terminated SQL text, released with free(3).
using StatementText = std::shared_ptr<char>;
// A result set, released with KEPADBFreeResult (also when it holds null).
using QueryResult = std::shared_ptr<DBResult_tag>;

// The number of "@KEPA:VAR" tokens in `format_text`.
size_t CountStatementTokens(const char *format_text);

// Takes an escaped text from the database client into its owner. Raises std::exception,
// without a log line, when `text` is null; releases it when the owner cannot be made.
StatementText OwnStatementText(char *text);

// A copy of a fixed statement, held like an escaped one.
StatementText CopyStatementText(const char *sql);

// Runs the statement on the open connection. On failure logs "Fail to execute database
// [statement]" (line 393), with the text `secret` masked wherever it stands as a value,
// and raises std::exception. Gives the result set, which may hold null: callers that read
// rows test for it.
QueryResult ExecuteQuery(DBConnection_tag *connection, const StatementText &sql,
                         const std::string &secret = std::string());

// Runs a query and gives the text of `column` in its first row, or empty text when it
// found no row. Raises std::exception: after ExecuteQuery's line when the query fails;
// without a line for a null result set or a null field; after "Fail to fetch row" with
// the source line `fetch_row_line` when the row cannot be fetched.
std::string QueryFirstField(DBConnection_tag *connection, const StatementText &sql,
                            const std::string &secret, const char *column, int fetch_row_line);

// Builds one statement from `format_text` and one value per token, in token order. The
// number of values must match the number of tokens (else std::logic_error, before the
// client is called). Raises std::exception, without a log line, when the client gives no
// text.
template <typename... Values>
StatementText BuildStatement(DBConnection_tag *connection, const char *format_text,
                             const Values &...values) {
  static_assert((std::is_same_v<Values, std::string> && ...), "values are texts");
  if (CountStatementTokens(format_text) != sizeof...(Values)) {
    throw std::logic_error("statement template and values do not match");
  }
  const int database_type = KEPADBDatabaseTypeGet(connection);
  return OwnStatementText(KEPADBEscapeStringEX3(database_type, format_text, values.c_str()...));
}

}  // namespace abnormal_login
