// The two records login-history shows: a source row of table login and a user's
// summary; each as the cells of a column listing and as a JSON object. Times are shown in
// UTC, or in the server's zone as well or instead (Zone::kLocal, --local-time); a uid
// with the name of its account (account_names.h) where it has one.
#pragma once

#include <json/value.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stored_value.h"
#include "time_text.h"

namespace login_history {

// The name of the account that has a record's uid; nothing when no account has it.
using AccountName = std::optional<std::string>;
// The name as a cell of text: "-" for none, control bytes escaped as CellText does.
std::string NameCell(const AccountName &name);

// The columns a SourceRow is read from, in ReadSourceRow's order, for a SELECT list.
inline constexpr char kSourceColumns[] = "id, uid, ip, country, token, last_timestamp";

struct SourceRow {
  StoredValue id, uid, ip, country, token, last_login;
};

// The row at the statement's current step, selected with kSourceColumns first.
SourceRow ReadSourceRow(sqlite3_stmt *statement);

// The token as shown: masked unless `show_tokens`.
StoredValue ShownToken(const StoredValue &token, bool show_tokens);

// ADDRESS, COUNTRY, TOKEN, LAST LOGIN, ID: the header and the cells of one row, the last
// login in `zone`.
std::vector<std::string> SourceHeader();
std::vector<std::string> SourceCells(const SourceRow &row, bool show_tokens,
                                     Zone zone = Zone::kUtc);
// {"id","uid","name","ip","country","token","last_login","last_login_utc"}, "name" null
// when no account has the uid; Zone::kLocal adds "last_login_local".
Json::Value SourceJson(const SourceRow &row, bool show_tokens, const AccountName &name, Zone zone);
// The CSV header and the CSV line of a row, each with its newline: "id,uid,ip,country,
// token,last_login,last_login_utc,name" (name empty when no account has the uid), and
// with Zone::kLocal a last column "last_login_local". Columns are only ever added at the
// end, so that a reader of the older ones goes on reading them.
std::string SourceCsvHeader(Zone zone);
std::string SourceCsvLine(const SourceRow &row, bool show_tokens, const AccountName &name,
                          Zone zone);

struct UserSummary {
  StoredValue uid;
  StoredValue first_login;  // null when the user has none (learning starts at the next login)
  int64_t sources = 0;
  StoredValue last_login;  // null without sources
  AccountName name;        // of the uid's account
};

// The learning window at `now`: "running", "ended", or "not_started" without a first
// login ("unknown" when the stored first login is no number).
std::string LearningState(const UserSummary &user, int64_t now);

// UID, FIRST LOGIN, LEARNING, SOURCES, LAST LOGIN, NAME ("-" when no account has the
// uid; last, so that a script that reads the columns before it reads them still), the
// times in `zone`.
std::vector<std::string> UserHeader();
std::vector<std::string> UserCells(const UserSummary &user, int64_t now, Zone zone);
// {"uid","name","first_login","first_login_utc","learning","learning_until",
//  "learning_until_utc","sources","last_login","last_login_utc"}, "name" null when no
// account has the uid; Zone::kLocal adds "first_login_local", "learning_until_local" and
// "last_login_local".
Json::Value UserJson(const UserSummary &user, int64_t now, Zone zone);
// One line for people, the times in `zone`: "uid 1001 (alice): first login ..., learning
// window ended ..., 3 sources", without the parenthesis when no account has the uid.
std::string UserLine(const UserSummary &user, int64_t now, Zone zone);

}  // namespace login_history
