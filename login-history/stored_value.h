// One field of the history as SQLite stores it. The plugin writes every value as text;
// SQLite's type affinity stores a decimal text in an INTEGER column as an integer, any
// other text (a uid "alice", a time "soon") as the text itself. login-history shows both.
#pragma once

#include <json/value.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "time_text.h"

namespace login_history {

struct StoredValue {
  enum class Kind { kNull, kInteger, kText };
  Kind kind = Kind::kNull;
  int64_t integer = 0;  // kInteger
  std::string text;     // kText: the bytes as stored
};

// Column `column` of the statement's current row. A real number or a blob is taken as
// its text.
StoredValue ReadColumn(sqlite3_stmt *statement, int column);

// For a column of aligned output: the integer in decimal; text with every control byte,
// backslash and DEL written as \xNN, so that no stored byte can move the terminal; "-"
// for null and for empty text.
std::string CellText(const StoredValue &value);
// For a time: the integer as FormatTime gives it in `zone` (UTC ISO 8601 by default);
// anything else as CellText.
std::string CellTime(const StoredValue &value, Zone zone = Zone::kUtc);

// For JSON: an integer, a string or null.
Json::Value JsonOf(const StoredValue &value);
// For JSON: the text of an integer time in `zone` (UTC ISO 8601 by default), else null.
Json::Value JsonTimeOf(const StoredValue &value, Zone zone = Zone::kUtc);

// The text of a value for CSV: the integer in decimal, the text as stored, "" for null.
std::string PlainText(const StoredValue &value);

}  // namespace login_history
