// The two records login-history shows: a source row of table login and a user's
// summary; each as the cells of a column listing and as a JSON object.
#pragma once

#include <json/value.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stored_value.h"

namespace login_history {

// The columns a SourceRow is read from, in ReadSourceRow's order, for a SELECT list.
inline constexpr char kSourceColumns[] = "id, uid, ip, country, token, last_timestamp";

struct SourceRow {
  StoredValue id, uid, ip, country, token, last_login;
};

// The row at the statement's current step, selected with kSourceColumns first.
SourceRow ReadSourceRow(sqlite3_stmt *statement);

// The token as shown: masked unless `show_tokens`.
StoredValue ShownToken(const StoredValue &token, bool show_tokens);

// ADDRESS, COUNTRY, TOKEN, LAST LOGIN, ID: the header and the cells of one row.
std::vector<std::string> SourceHeader();
std::vector<std::string> SourceCells(const SourceRow &row, bool show_tokens);
// {"id","uid","ip","country","token","last_login","last_login_utc"}.
Json::Value SourceJson(const SourceRow &row, bool show_tokens);
// The CSV header and the CSV line of a row (same members as SourceJson), each with its
// newline.
std::string SourceCsvHeader();
std::string SourceCsvLine(const SourceRow &row, bool show_tokens);

struct UserSummary {
  StoredValue uid;
  StoredValue first_login;  // null when the user has none (learning starts at the next login)
  int64_t sources = 0;
  StoredValue last_login;  // null without sources
};

// The learning window at `now`: "running", "ended", or "not_started" without a first
// login ("unknown" when the stored first login is no number).
std::string LearningState(const UserSummary &user, int64_t now);

// UID, FIRST LOGIN, LEARNING, SOURCES, LAST LOGIN.
std::vector<std::string> UserHeader();
std::vector<std::string> UserCells(const UserSummary &user, int64_t now);
// {"uid","first_login","first_login_utc","learning","learning_until","learning_until_utc",
//  "sources","last_login","last_login_utc"}.
Json::Value UserJson(const UserSummary &user, int64_t now);
// One line for people: "uid 1001: first login ..., learning window ended ..., 3 sources".
std::string UserLine(const UserSummary &user, int64_t now);

}  // namespace login_history
