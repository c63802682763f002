#include "history_records.h"

#include "history_format/learning_window.h"
#include "output.h"
#include "time_text.h"
#include "token_mask.h"

namespace login_history {
namespace {

bool IsInteger(const StoredValue &value) { return value.kind == StoredValue::Kind::kInteger; }

// The end of the learning window (first login + 14 days), when the first login is a time:
// an integer time, or, for a first login in the last 14 days below 2^63 (the plugin takes
// times up to 2^63 - 1), the end's decimal text, past every time an integer can hold.
StoredValue LearningEnd(const UserSummary &user) {
  StoredValue end;
  if (!IsInteger(user.first_login)) return end;
  const int64_t first = user.first_login.integer;
  if (__builtin_add_overflow(first, abnormal_login::kLearningWindowSeconds, &end.integer)) {
    // first > 0 here, so the sum fits in 64 bits without a sign.
    end.kind = StoredValue::Kind::kText;
    end.text = std::to_string(static_cast<uint64_t>(first) +
                              static_cast<uint64_t>(abnormal_login::kLearningWindowSeconds));
    return end;
  }
  end.kind = StoredValue::Kind::kInteger;
  return end;
}

// True for an end that LearningEnd gave as text: past every time.
bool IsBeyondEveryTime(const StoredValue &end) { return end.kind == StoredValue::Kind::kText; }

Json::Value NameJson(const AccountName &name) { return name ? Json::Value(*name) : Json::Value(); }

// For JSON: the end as a number (beyond every time: without a sign), else as JsonOf.
Json::Value JsonOfEnd(const StoredValue &end) {
  if (!IsBeyondEveryTime(end)) return JsonOf(end);
  return Json::Value(static_cast<Json::UInt64>(std::stoull(end.text)));
}

}  // namespace

std::string NameCell(const AccountName &name) {
  StoredValue text;
  if (name) {
    text.kind = StoredValue::Kind::kText;
    text.text = *name;
  }
  return CellText(text);
}

SourceRow ReadSourceRow(sqlite3_stmt *statement) {
  return SourceRow{ReadColumn(statement, 0), ReadColumn(statement, 1), ReadColumn(statement, 2),
                   ReadColumn(statement, 3), ReadColumn(statement, 4), ReadColumn(statement, 5)};
}

StoredValue ShownToken(const StoredValue &token, bool show_tokens) {
  if (show_tokens || token.kind != StoredValue::Kind::kText) return token;
  StoredValue masked = token;
  masked.text = MaskToken(token.text);
  return masked;
}

std::vector<std::string> SourceHeader() {
  return {"ADDRESS", "COUNTRY", "TOKEN", "LAST LOGIN", "ID"};
}

std::vector<std::string> SourceCells(const SourceRow &row, bool show_tokens, Zone zone) {
  return {CellText(row.ip), CellText(row.country), CellText(ShownToken(row.token, show_tokens)),
          CellTime(row.last_login, zone), CellText(row.id)};
}

Json::Value SourceJson(const SourceRow &row, bool show_tokens, const AccountName &name, Zone zone) {
  Json::Value object(Json::objectValue);
  object["id"] = JsonOf(row.id);
  object["uid"] = JsonOf(row.uid);
  object["name"] = NameJson(name);
  object["ip"] = JsonOf(row.ip);
  object["country"] = JsonOf(row.country);
  object["token"] = JsonOf(ShownToken(row.token, show_tokens));
  object["last_login"] = JsonOf(row.last_login);
  object["last_login_utc"] = JsonTimeOf(row.last_login);
  if (zone == Zone::kLocal) object["last_login_local"] = JsonTimeOf(row.last_login, zone);
  return object;
}

std::string SourceCsvHeader(Zone zone) {
  return std::string("id,uid,ip,country,token,last_login,last_login_utc,name") +
         (zone == Zone::kLocal ? ",last_login_local\n" : "\n");
}

std::string SourceCsvLine(const SourceRow &row, bool show_tokens, const AccountName &name,
                          Zone zone) {
  const bool time = IsInteger(row.last_login);
  std::string line = CsvField(PlainText(row.id)) + ',' + CsvField(PlainText(row.uid)) + ',' +
                     CsvField(PlainText(row.ip)) + ',' + CsvField(PlainText(row.country)) + ',' +
                     CsvField(PlainText(ShownToken(row.token, show_tokens))) + ',' +
                     CsvField(PlainText(row.last_login)) + ',' +
                     (time ? FormatUtc(row.last_login.integer) : "") + ',' +
                     CsvField(name.value_or(""));
  if (zone == Zone::kLocal) line += ',' + (time ? FormatLocal(row.last_login.integer) : "");
  return line + '\n';
}

std::string LearningState(const UserSummary &user, int64_t now) {
  if (user.first_login.kind == StoredValue::Kind::kNull) return "not_started";
  const StoredValue end = LearningEnd(user);
  if (IsBeyondEveryTime(end)) return "running";
  if (!IsInteger(end)) return "unknown";
  return now < end.integer ? "running" : "ended";
}

std::vector<std::string> UserHeader() {
  return {"UID", "FIRST LOGIN", "LEARNING", "SOURCES", "LAST LOGIN", "NAME"};
}

std::vector<std::string> UserCells(const UserSummary &user, int64_t now, Zone zone) {
  const std::string state = LearningState(user, now);
  std::string learning;
  if (state == "running") {
    learning = "until " + CellTime(LearningEnd(user), zone);
  } else if (state == "ended") {
    learning = "ended " + CellTime(LearningEnd(user), zone);
  } else if (state == "not_started") {
    learning = "at next login";
  } else {
    learning = "?";
  }
  return {CellText(user.uid),           CellTime(user.first_login, zone), learning,
          std::to_string(user.sources), CellTime(user.last_login, zone),  NameCell(user.name)};
}

Json::Value UserJson(const UserSummary &user, int64_t now, Zone zone) {
  Json::Value object(Json::objectValue);
  const StoredValue end = LearningEnd(user);
  object["uid"] = JsonOf(user.uid);
  object["name"] = NameJson(user.name);
  object["first_login"] = JsonOf(user.first_login);
  object["first_login_utc"] = JsonTimeOf(user.first_login);
  object["learning"] = LearningState(user, now);
  object["learning_until"] = JsonOfEnd(end);
  // Beyond every time the end has no date; FormatUtc gives a first login so close to the
  // end of the range in seconds too.
  object["learning_until_utc"] = IsBeyondEveryTime(end) ? Json::Value(end.text) : JsonTimeOf(end);
  object["sources"] = static_cast<Json::Int64>(user.sources);
  object["last_login"] = JsonOf(user.last_login);
  object["last_login_utc"] = JsonTimeOf(user.last_login);
  if (zone == Zone::kLocal) {
    object["first_login_local"] = JsonTimeOf(user.first_login, zone);
    object["learning_until_local"] =
        IsBeyondEveryTime(end) ? Json::Value(end.text) : JsonTimeOf(end, zone);
    object["last_login_local"] = JsonTimeOf(user.last_login, zone);
  }
  return object;
}

std::string UserLine(const UserSummary &user, int64_t now, Zone zone) {
  std::string line = "uid " + CellText(user.uid);
  if (user.name) line += " (" + NameCell(user.name) + ")";
  line += ": ";
  const std::string state = LearningState(user, now);
  if (state == "not_started") {
    line += "no first login (the learning window starts at the next login)";
  } else {
    line += "first login " + CellTime(user.first_login, zone) + ", learning window ";
    if (state == "running") line += "runs until " + CellTime(LearningEnd(user), zone);
    if (state == "ended") line += "ended " + CellTime(LearningEnd(user), zone);
    if (state == "unknown") line += "unknown";
  }
  line += ", " + std::to_string(user.sources) + (user.sources == 1 ? " source" : " sources");
  if (user.sources != 0) line += ", last login " + CellTime(user.last_login, zone);
  return line;
}

}  // namespace login_history
