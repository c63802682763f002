// A statement template of the plugin's (statement_texts.h) as SQL with parameters, for the
// readers and writers of the history that bind the values themselves instead of escaping
// them as the database client does: each quoted token "'@KEPA:VAR'" becomes "?", so that a
// bound text compares as the literal of the plugin's escaping would.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace abnormal_login {

// The SQL of `format_text` with each quoted token made a parameter. Raises
// std::logic_error for a token not between single quotes, which would not be a literal of
// the plugin's escaping: no template can then mean another thing here than there.
inline std::string ParameterText(const char *format_text) {
  static constexpr char kQuotedToken[] = "'@KEPA:VAR'";
  std::string sql;
  const char *rest = format_text;
  for (const char *token; (token = std::strstr(rest, kQuotedToken)) != nullptr;
       rest = token + sizeof kQuotedToken - 1) {
    sql.append(rest, token);
    sql += '?';
  }
  sql += rest;
  if (sql.find("@KEPA:VAR") != std::string::npos) {
    throw std::logic_error("a statement token not between single quotes");
  }
  return sql;
}

}  // namespace abnormal_login
