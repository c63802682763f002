// The statements the plugin runs, as the floor runs them: the format's own texts
// (history_format/statement_texts.h), with each '@KEPA:VAR' written as '%q' (SQLite's
// printf conversion that doubles single quotes, exactly the escaping of the database
// client), made when the floor is compiled. The floor uses no plugin code, only the format
// of the history it shares with the plugin.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "history_format/schema.h"
#include "history_format/statement_texts.h"

namespace bench {

// Store setup: on every event that reaches the history the question whether the file has
// the whole schema (its user_version); the schema statements, tables then indexes, and the
// mark only when it has not.
using abnormal_login::kMarkSchemaCurrent;
using abnormal_login::kSchemaVersion;
using abnormal_login::kSchemaVersionQuery;

constexpr std::array<const char *, std::size(abnormal_login::kTableStatements) +
                                       std::size(abnormal_login::kIndexStatements)>
PluginSchema() {
  std::array<const char *, std::size(abnormal_login::kTableStatements) +
                               std::size(abnormal_login::kIndexStatements)>
      schema{};
  size_t next = 0;
  for (const char *statement : abnormal_login::kTableStatements) schema[next++] = statement;
  for (const char *statement : abnormal_login::kIndexStatements) schema[next++] = statement;
  return schema;
}
inline constexpr auto kPluginSchema = PluginSchema();

// `text` with every value token written as "%q", NUL-padded to the text's own size.
template <size_t N>
constexpr std::array<char, N> PrintfForm(const char (&text)[N]) {
  constexpr size_t kTokenSize = sizeof abnormal_login::kValueToken - 1;
  std::array<char, N> form{};
  size_t out = 0;
  for (size_t in = 0; in + 1 < N;) {
    size_t matched = 0;
    while (matched < kTokenSize && in + matched + 1 < N &&
           text[in + matched] == abnormal_login::kValueToken[matched]) {
      ++matched;
    }
    if (matched == kTokenSize) {
      form[out++] = '%';
      form[out++] = 'q';
      in += kTokenSize;
    } else {
      form[out++] = text[in++];
    }
  }
  return form;
}

// First-login tracking.
inline constexpr auto kReadFirstLoginForm = PrintfForm(abnormal_login::kReadFirstLoginText);
inline constexpr auto kStoreFirstLoginForm = PrintfForm(abnormal_login::kStoreFirstLoginText);
inline constexpr const char *kReadFirstLogin = kReadFirstLoginForm.data();
inline constexpr const char *kStoreFirstLogin = kStoreFirstLoginForm.data();

// Detection rules.
inline constexpr auto kKnownSourceQueryForm = PrintfForm(abnormal_login::kKnownSourceQueryText);
inline constexpr auto kKnownCountryQueryForm = PrintfForm(abnormal_login::kKnownCountryQueryText);
inline constexpr const char *kKnownSourceQuery = kKnownSourceQueryForm.data();
inline constexpr const char *kKnownCountryQuery = kKnownCountryQueryForm.data();

// Login recording.
inline constexpr auto kFindSourceForm = PrintfForm(abnormal_login::kFindSourceText);
inline constexpr auto kRefreshSourceForm = PrintfForm(abnormal_login::kRefreshSourceText);
inline constexpr auto kAddSourceForm = PrintfForm(abnormal_login::kAddSourceText);
inline constexpr const char *kFindSource = kFindSourceForm.data();
inline constexpr const char *kRefreshSource = kRefreshSourceForm.data();
inline constexpr const char *kAddSource = kAddSourceForm.data();

}  // namespace bench
