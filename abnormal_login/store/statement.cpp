#include "store/statement.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "log_lines.h"

namespace abnormal_login {
namespace {

constexpr char kToken[] = "@KEPA:VAR";

// The statement as it may be logged: every literal holding `secret` ('secret', with its
// quotes doubled as the escaping does) replaced by the mask.
std::string LoggableStatement(const char *sql, const std::string &secret) {
  std::string text(sql);
  const std::string value(secret.c_str());  // what the escaping saw of it
  if (value.empty()) return text;
  std::string literal = "'";
  for (const char c : value) {
    literal += c;
    if (c == '\'') literal += '\'';
  }
  literal += '\'';
  const std::string masked = std::string("'") + kMaskedSecret + "'";
  for (size_t at = text.find(literal); at != std::string::npos;
       at = text.find(literal, at + masked.size())) {
    text.replace(at, literal.size(), masked);
  }
  return text;
}

}  // namespace

size_t CountStatementTokens(const char *format_text) {
  size_t count = 0;
  for (const char *p = std::strstr(format_text, kToken); p != nullptr;
       p = std::strstr(p + sizeof kToken - 1, kToken)) {
    ++count;
  }
  return count;
}

StatementText OwnStatementText(char *text) {
  StatementText owner(text, std::free);
  if (owner == nullptr) throw std::exception();
  return owner;
}

StatementText CopyStatementText(const char *sql) {
  const size_t size = std::strlen(sql) + 1;
  char *copy = static_cast<char *>(std::malloc(size));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, sql, size);
  return StatementText(copy, std::free);
}

QueryResult ExecuteQuery(DBConnection_tag *connection, const StatementText &sql,
                         const std::string &secret) {
  DBResult_tag *rows = nullptr;
  if (KEPADBExecute(connection, sql.get(), &rows) < 0) {
    syslog(LOG_ERR, "%s:%d Fail to execute database [%s]", kLogSource, kLineExecuteStatement,
           LoggableStatement(sql.get(), secret).c_str());
    throw std::exception();
  }
  return QueryResult(rows, KEPADBFreeResult);
}

std::string QueryFirstField(DBConnection_tag *connection, const StatementText &sql,
                            const std::string &secret, const char *column, int fetch_row_line) {
  QueryResult rows = ExecuteQuery(connection, sql, secret);
  if (rows == nullptr) throw std::exception();
  if (KEPADBNumRows(rows.get()) == 0) return std::string();
  int row = 0;
  if (KEPADBFetchRow(rows.get(), &row) < 0) {
    syslog(LOG_ERR, "%s:%d Fail to fetch row", kLogSource, fetch_row_line);
    throw std::exception();
  }
  const char *field = KEPADBFetchField(rows.get(), row, column);
  if (field == nullptr) throw std::exception();
  return std::string(field);
}

}  // namespace abnormal_login
