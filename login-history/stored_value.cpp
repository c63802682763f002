#include "stored_value.h"

#include <cstdio>

#include "time_text.h"

namespace login_history {

StoredValue ReadColumn(sqlite3_stmt *statement, int column) {
  StoredValue value;
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return value;
    case SQLITE_INTEGER:
      value.kind = StoredValue::Kind::kInteger;
      value.integer = sqlite3_column_int64(statement, column);
      return value;
    default: {
      value.kind = StoredValue::Kind::kText;
      const unsigned char *text = sqlite3_column_text(statement, column);
      const int bytes = sqlite3_column_bytes(statement, column);
      if (text != nullptr)
        value.text.assign(reinterpret_cast<const char *>(text), static_cast<size_t>(bytes));
      return value;
    }
  }
}

std::string CellText(const StoredValue &value) {
  if (value.kind == StoredValue::Kind::kInteger) return std::to_string(value.integer);
  if (value.kind == StoredValue::Kind::kNull || value.text.empty()) return "-";
  std::string cell;
  for (const char c : value.text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      cell += escaped;
    } else {
      cell += c;
    }
  }
  return cell;
}

std::string CellTime(const StoredValue &value, Zone zone) {
  return value.kind == StoredValue::Kind::kInteger ? FormatTime(value.integer, zone)
                                                   : CellText(value);
}

Json::Value JsonOf(const StoredValue &value) {
  switch (value.kind) {
    case StoredValue::Kind::kInteger: return Json::Value(static_cast<Json::Int64>(value.integer));
    case StoredValue::Kind::kText: return Json::Value(value.text);
    case StoredValue::Kind::kNull: break;
  }
  return Json::Value();
}

Json::Value JsonTimeOf(const StoredValue &value, Zone zone) {
  return value.kind == StoredValue::Kind::kInteger ? Json::Value(FormatTime(value.integer, zone))
                                                   : Json::Value();
}

std::string PlainText(const StoredValue &value) {
  if (value.kind == StoredValue::Kind::kInteger) return std::to_string(value.integer);
  return value.text;
}

}  // namespace login_history
