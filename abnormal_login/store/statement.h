// Building and running the SQL statements of the login history.
//
// A template holds one "@KEPA:VAR" token, between single quotes, per value; the number of
// tokens is part of its type, so a statement built with the wrong number of values does
// not compile. Statement texts and query results have one owner each, which frees them
// with the database client's matching function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log_lines.h"
#include "platform/kepadb_client.h"

namespace abnormal_login {

struct FreeText {
  void operator()(char *text) const { std::free(text); }
};
struct FreeResult {
  void operator()(DBResult_tag *result) const { KEPADBFreeResult(result); }
};
// A NUL-terminated SQL text from the database client's escaping, released with free(3).
using StatementText = std::unique_ptr<char, FreeText>;
// A result set, released with KEPADBFreeResult; may hold null.
using QueryResult = std::unique_ptr<DBResult_tag, FreeResult>;

// The number of "@KEPA:VAR" tokens in `text`.
constexpr size_t CountStatementTokens(const char *text) {
  constexpr char kToken[] = "@KEPA:VAR";
  size_t count = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    size_t i = 0;
    while (kToken[i] != '\0' && p[i] == kToken[i]) ++i;
    if (kToken[i] == '\0') {
      ++count;
      p += i - 1;
    }
  }
  return count;
}

// A statement template with `Tokens` tokens. Made as a constant: a text with another
// number of tokens stops the build.
template <size_t Tokens>
class StatementTemplate {
 public:
  constexpr explicit StatementTemplate(const char *text) : text_(text) {
    if (CountStatementTokens(text) != Tokens) throw std::logic_error("token count");
  }
  constexpr const char *text() const { return text_; }

 private:
  const char *text_;  // a static text
};

// A value of a statement that is a secret (a login token): the statement runs with it,
// and its log line shows the mask in its place, whatever the other values hold.
struct SecretValue {
  const std::string &text;
};
inline SecretValue Secret(const std::string &text) { return SecretValue{text}; }

// One value of a built statement, as its log line is made from it.
struct StatementValue {
  std::string_view text;  // what the escaping saw of the value: up to its first NUL
  bool secret = false;
};

// The most values a template of the plugin takes (the recorder's INSERT).
inline constexpr size_t kMaxStatementValues = 5;

// One statement to run: a template's text and its values in token order. The values are
// views of the caller's texts, each NUL-terminated at its end (a std::string's c_str()
// up to its first NUL), which outlive the statement; they are kept in place, since a log
// line is rare and making a statement is on every event's path.
struct StatementCall {
  const char *format_text;                                 // a static text
  std::array<StatementValue, kMaxStatementValues> values;  // the first value_count hold
  size_t value_count;                                      // values, in token order
};

// A statement built by the database client: the SQL text that runs, and the call that its
// log line is made from when one is written.
struct BuiltStatement {
  StatementText sql;
  StatementCall call;
};

// Takes an escaped text from the database client into its owner. Raises PluginFailure,
// without a log line, when `text` is null.
StatementText OwnStatementText(char *text);

// Runs a built statement on the open connection. On failure logs "Fail to execute
// database [statement]" (MessageId::kExecuteStatement) and raises PluginFailure. The logged
// statement is made from the template: each value as the content of its SQL literal (quotes
// doubled, as the escaping does), escaped and capped as log_text.h says, and the mask in the place
// of a secret value. Gives the result set, which may hold null: callers that read rows
// test for it.
QueryResult ExecuteQuery(DBConnection_tag *connection, const BuiltStatement &statement);

// Runs a fixed statement (a static text without values); on failure logs
// MessageId::kExecuteStatement with the statement's text and raises PluginFailure, as above.
QueryResult ExecuteQuery(DBConnection_tag *connection, const char *sql);

// Runs a query and gives the text of `column` in its first row, or empty text when it
// found no row. Raises PluginFailure: after ExecuteQuery's line when the query fails;
// without a line for a null result set or a null field; after "Fail to fetch row" with
// the message id `fetch_row_message` when the row cannot be fetched.
std::string QueryFirstField(DBConnection_tag *connection, const BuiltStatement &statement,
                            const char *column, MessageId fetch_row_message);

namespace statement_values {

inline StatementValue Logged(const std::string &value) { return {value.c_str(), false}; }
inline StatementValue Logged(const SecretValue &value) { return {value.text.c_str(), true}; }

}  // namespace statement_values

// The call of `format` with one value per token, in token order: each a std::string, or
// Secret(text) for a secret. A call with the wrong number of values does not compile.
template <size_t Tokens, typename... Values>
StatementCall Call(const StatementTemplate<Tokens> &format, const Values &...values) {
  static_assert(sizeof...(Values) == Tokens, "one value per token of the template");
  static_assert(Tokens <= kMaxStatementValues, "a template takes at most kMaxStatementValues");
  static_assert(((std::is_same_v<Values, std::string> || std::is_same_v<Values, SecretValue>)&&...),
                "values are texts");
  return StatementCall{format.text(), {statement_values::Logged(values)...}, sizeof...(Values)};
}

// The statement of `call` through the database client's escaping, each value in place of
// its token. Raises PluginFailure, without a log line, when the client gives no text.
BuiltStatement BuildStatement(DBConnection_tag *connection, const StatementCall &call);

// The statement of `call` as its log line shows it: the text between the tokens as it
// stands, each value as its literal's content (escaped and capped for the log), the mask
// in place of a secret that is not empty.
std::string LoggableStatement(const StatementCall &call);

}  // namespace abnormal_login
