/*
 * Reads an SQLite ledger with a few aggregating queries and gives the result as one LedgerDigest.
 * ReadLedgerDigest has LedgerFile check and open the file and CheckVersion refuse a foreign one,
 * then runs its queries inside one read transaction. Their order matters: the count of users sets
 * how many sources each may list before the sources are read, and the sources create the user
 * entries that the day counts are then added to. A failed open or query ends in a LedgerPageError,
 * while the owning pointers release statements and database.
 */
#include "ledger_digest.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "own_file.h"

namespace ledger_page {
namespace {

// sqlite3_close_v2 puts off the closing while statements are unfinalized, so it does not matter
// which owner goes first.
struct CloseDatabase {
  void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Refuses what must not be opened as the ledger before SQLite sees the name: a symbolic
// link, a FIFO (which would block the reader), a directory or a device. O_NONBLOCK keeps
// the open itself from waiting.
void CheckRegularFile(const std::string &path) {
  const int fd = own_file::OpenEntry(AT_FDCWD, path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) throw LedgerPageError("the ledger " + path + " is a symbolic link");
    if (error == EINVAL) throw LedgerPageError("the ledger " + path + " is not a regular file");
    throw LedgerPageError("cannot open the ledger " + path + ": " + std::strerror(error));
  }
  struct stat status {};
  const int stat_result = fstat(fd, &status);
  // The check ends before SQLite opens the file. Closing any descriptor of a file drops the
  // process's POSIX locks on it, so this close must not come after that open.
  close(fd);
  if (stat_result != 0 || !S_ISREG(status.st_mode)) {
    throw LedgerPageError("the ledger " + path + " is not a regular file");
  }
}

class LedgerFile {
 public:
  explicit LedgerFile(const std::string &path) : path_(path) {
    CheckRegularFile(path);
    sqlite3 *db = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite can give a handle even when the open fails, so it is owned before the result is
    // looked at: Fail reads the message from it, and it is closed when the constructor throws.
    db_.reset(db);
    if (result != SQLITE_OK) Fail("cannot open it");
    // A lock held by a writer is waited for up to 5000 ms before a query fails as busy.
    sqlite3_busy_timeout(db_.get(), 5000);
  }

  [[noreturn]] void Fail(const std::string &what) const {
    throw LedgerPageError("the ledger " + path_ + ": " + what + ": " +
                          (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
  }

  // Prepares `sql`, whose ?1 and ?2 (where it has them) are the period's bounds.
  Statement Prepare(const std::string &sql, int64_t since, int64_t until) const {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Fail("cannot read it");
    }
    Statement owned(statement);
    // The count is the highest parameter number, so SQL without parameters, or with ?1 alone, is
    // not bound out of range.
    if (sqlite3_bind_parameter_count(statement) > 0) sqlite3_bind_int64(statement, 1, since);
    if (sqlite3_bind_parameter_count(statement) > 1) sqlite3_bind_int64(statement, 2, until);
    return owned;
  }

  // Steps `statement`: true with a row, false at the end; raises on an error.
  bool Step(sqlite3_stmt *statement) const {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    Fail("cannot read it");
  }

  sqlite3 *db() const { return db_.get(); }

 private:
  std::string path_;
  Database db_;
};

// SQL NULL becomes an empty string, so callers cannot tell it from ''. The length is asked for
// after the text, since fetching the text may convert the value.
std::string Text(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  return text == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char *>(text),
                           static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

int64_t Number(sqlite3_stmt *statement, int column) {
  return sqlite3_column_int64(statement, column);
}

// Prepares its query itself, not through Prepare, to say that the file is no ledger. SQLite reads
// the file's content only at this first use, so a file that is not a database is also found here.
void CheckVersion(const LedgerFile &file, const std::string &path) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(file.db(), "SELECT version FROM ledger_format", -1, &raw, nullptr) !=
      SQLITE_OK) {
    throw LedgerPageError("the ledger " + path + " is not a ledger (no format version: " +
                          sqlite3_errmsg(file.db()) + ")");
  }
  Statement statement(raw);
  if (!file.Step(raw)) throw LedgerPageError("the ledger " + path + " has no format version");
  const int64_t version = Number(raw, 0);
  // A second row is refused as well: the table must hold exactly one version.
  if (version != kLedgerFormatVersion || file.Step(raw)) {
    throw LedgerPageError("the ledger " + path + " is of format version " +
                          std::to_string(version) + "; this program reads version " +
                          std::to_string(kLedgerFormatVersion));
  }
}

using UserKey = std::pair<std::string, std::string>;  // user, uid

}  // namespace

LedgerDigest ReadLedgerDigest(const std::string &path, int64_t since, int64_t until) {
  LedgerFile file(path);
  CheckVersion(file, path);
  LedgerDigest digest;
  digest.since = since;
  digest.until = until;
  // One read transaction, so that a watcher writing meanwhile changes nothing between the
  // queries.
  if (sqlite3_exec(file.db(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    file.Fail("cannot read it");
  }
  {
    // BEGIN alone takes no snapshot; this first SELECT does, and the later queries see the same
    // rows. count(alert_id) skips NULLs, nullif leaves out unknown countries, and coalesce gives 0
    // when no login is in the period.
    Statement s = file.Prepare(
        "SELECT count(*), count(alert_id), count(DISTINCT nullif(country, '')), "
        "coalesce(min(time), 0), coalesce(max(time), 0) FROM logins WHERE time >= ?1 AND time < ?2",
        since, until);
    if (file.Step(s.get())) {
      digest.logins = Number(s.get(), 0);
      digest.alerts = Number(s.get(), 1);
      digest.countries = Number(s.get(), 2);
      digest.first_time = Number(s.get(), 3);
      digest.last_time = Number(s.get(), 4);
    }
  }
  {
    Statement s = file.Prepare(
        "SELECT count(*) FROM (SELECT DISTINCT user, uid FROM logins WHERE time >= ?1 AND time < "
        "?2)",
        since, until);
    const int64_t count = file.Step(s.get()) ? Number(s.get(), 0) : 0;
    if (count > 0) {
      // 5000 rows shared by 200 users make 25 each; 10 users would get 500, cut to 100, and 2000
      // users 2, raised to 5. With no users the default stays and nothing is divided by zero.
      digest.sources_per_user = std::clamp(kMostSourceRows / static_cast<size_t>(count),
                                           kFewestSourcesPerUser, kMostSourcesPerUser);
    }
  }
  std::map<UserKey, UserDigest> users;
  {
    Statement s = file.Prepare(
        "SELECT user, uid, address, country, token, protocol, min(time), max(time), count(*), "
        "count(alert_id) FROM logins WHERE time >= ?1 AND time < ?2 "
        "GROUP BY user, uid, address, country, token, protocol "
        "ORDER BY user, uid, count(*) DESC, max(time) DESC",
        since, until);
    while (file.Step(s.get())) {
      UserDigest &user = users[{Text(s.get(), 0), Text(s.get(), 1)}];
      SourceRow row{Text(s.get(), 2),   Text(s.get(), 3),   Text(s.get(), 4),   Text(s.get(), 5),
                    Number(s.get(), 6), Number(s.get(), 7), Number(s.get(), 8), Number(s.get(), 9)};
      // Each row counts at least one login, so 0 means the entry was just made. The times must
      // start from the first row: the default 0 would win over later times in std::min.
      if (user.logins == 0) {
        user.user = Text(s.get(), 0);
        user.uid = Text(s.get(), 1);
        user.first_seen = row.first_seen;
        user.last_seen = row.last_seen;
      }
      user.logins += row.logins;
      user.alerts += row.alerts;
      user.first_seen = std::min(user.first_seen, row.first_seen);
      user.last_seen = std::max(user.last_seen, row.last_seen);
      // Countries are totalled before the limit on sources applies, so they and the user's sums
      // include the sources left out.
      auto country = std::find_if(user.countries.begin(), user.countries.end(),
                                  [&](const CountryCount &c) { return c.country == row.country; });
      if (country == user.countries.end()) {
        user.countries.push_back({row.country, row.logins});
      } else {
        country->logins += row.logins;
      }
      if (user.sources.size() < digest.sources_per_user) {
        // Rows come with the most used first, so those fill the list. The row is moved from only
        // here, after its last use.
        user.sources.push_back(std::move(row));
      } else {
        ++user.sources_left_out;
        user.logins_left_out += row.logins;
      }
    }
  }
  {
    // SQLite's division rounds toward zero, so a day is taken off for times before 1970 that are
    // not a midnight: -1 gives 0 - 1 = -1, and -86400 gives -1 - 0 = -1. The page's DayOf must
    // count days the same way.
    Statement s = file.Prepare(
        "SELECT user, uid, time / 86400 - (time < 0 AND time % 86400 != 0) AS day, count(*), "
        "count(alert_id) FROM logins WHERE time >= ?1 AND time < ?2 GROUP BY user, uid, day "
        "ORDER BY user, uid, day",
        since, until);
    while (file.Step(s.get())) {
      auto user = users.find({Text(s.get(), 0), Text(s.get(), 1)});
      if (user == users.end()) continue;  // (one transaction: cannot happen)
      user->second.days.push_back({Number(s.get(), 2), Number(s.get(), 3), Number(s.get(), 4)});
    }
  }
  {
    // The newest kMostAlerts, given oldest first.
    Statement s = file.Prepare(
        "SELECT * FROM (SELECT time, user, uid, address, country, token, protocol, decision, "
        "reason, alert_id, id FROM logins WHERE alert_id IS NOT NULL AND time >= ?1 AND time < ?2 "
        "ORDER BY time DESC, id DESC LIMIT " +
            std::to_string(kMostAlerts) + ") ORDER BY time, id",
        since, until);
    // The inner query picks the newest and the outer one turns them round; id settles equal times
    // in both and is not read here.
    while (file.Step(s.get())) {
      digest.alert_rows.push_back({Number(s.get(), 0), Text(s.get(), 1), Text(s.get(), 2),
                                   Text(s.get(), 3), Text(s.get(), 4), Text(s.get(), 5),
                                   Text(s.get(), 6), Text(s.get(), 7), Text(s.get(), 8),
                                   Text(s.get(), 9)});
    }
    // Both counts use the same test, alert_id not NULL, in the same snapshot, so this is never
    // negative: 3000 alerts leave 500 out.
    digest.alerts_left_out = digest.alerts - static_cast<int64_t>(digest.alert_rows.size());
  }
  sqlite3_exec(file.db(), "COMMIT", nullptr, nullptr, nullptr);
  for (auto &entry : users) {
    UserDigest &user = entry.second;
    // Stable, so countries with equal logins keep the order in which the sources brought them.
    std::stable_sort(
        user.countries.begin(), user.countries.end(),
        [](const CountryCount &a, const CountryCount &b) { return a.logins > b.logins; });
    digest.users.push_back(std::move(user));
  }
  return digest;
}

}  // namespace ledger_page
