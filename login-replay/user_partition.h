// Which part of a parallel backtest decides a user's events: the users split the way
// the history tells them apart. The history's uid is an INTEGER column, so SQLite takes
// every text that spells one number ("1001", "01001", "+1001", " 1001", "1001 ",
// "1001.0") for one user, and a text that is no number for itself; the part of a uid is
// computed from SQLite's own numeric conversion of it (sqlite3_value_numeric_type, the
// conversion of the column's affinity), so every spelling of one user lands in one part.
#pragma once

#include <json/value.h>
#include <sqlite3.h>

#include <string>

namespace login_replay {

// Registers the SQL function backtest_part(uid, parts) on `db`: the part (0 .. parts-1)
// of a uid, whether it is a stored value of the column or a text given as the plugin
// gives it. Gives SQLite's result code.
int RegisterPartFunction(sqlite3 *db);

// Gives the part of each event. Owns a private in-memory connection; one per thread.
class UserPartition {
 public:
  // Raises std::runtime_error when SQLite cannot give the connection.
  explicit UserPartition(unsigned parts);
  ~UserPartition();
  UserPartition(const UserPartition &) = delete;
  UserPartition &operator=(const UserPartition &) = delete;

  // The part of `event`'s ARGS.UID (its text up to a NUL byte, as the statements bind
  // it), found as intake finds it; part 0 for an event without one, which never reaches
  // the history.
  unsigned PartOf(const Json::Value &event);

 private:
  unsigned parts_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *query_ = nullptr;
};

}  // namespace login_replay
