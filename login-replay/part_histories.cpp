#include "part_histories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "user_partition.h"

namespace login_replay {
namespace {

constexpr char kLoginColumns[] = "uid,ip,country,token,last_timestamp";

// Runs `sql` with `text` bound as ?1 and the whole numbers as ?2, ?3...; raises
// HistoryError saying `what`.
void RunBound(sqlite3 *db, const std::string &sql, const std::string &text,
              std::initializer_list<int64_t> numbers, const std::string &what) {
  sqlite3_stmt *statement = nullptr;
  int status = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (status == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    int index = 2;
    for (const int64_t number : numbers) sqlite3_bind_int64(statement, index++, number);
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    }
  }
  const std::string why = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) throw HistoryError("cannot " + what + ": " + why);
}

}  // namespace

std::string PartPath(const std::string &history, unsigned part) {
  return history + ".part-" + std::to_string(part);
}

void RemovePartFiles(const std::string &history, unsigned parts) {
  for (unsigned part = 0; part < parts; ++part) {
    for (const char *suffix : {"", "-journal"}) {
      const std::string file = PartPath(history, part) + suffix;
      struct stat info {};
      if (lstat(file.c_str(), &info) != 0 && errno == ENOENT) continue;
      if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || unlink(file.c_str()) != 0) {
        throw HistoryError(file + " is left from an earlier run and is not a file of this " +
                           "user's own to remove (" + std::strerror(errno) + ")");
      }
    }
  }
}

void RemovePartFilesQuietly(const std::string &history, unsigned parts) noexcept {
  for (unsigned part = 0; part < parts; ++part) {
    unlink((PartPath(history, part) + "-journal").c_str());
    unlink(PartPath(history, part).c_str());
  }
}

int64_t HoldForMerge(DirectHistory &history, const std::string &path, unsigned parts) {
  sqlite3 *const db = history.Connection();
  for (unsigned part = 0; part < parts; ++part) {
    RunBound(db, "ATTACH DATABASE ?1 AS p" + std::to_string(part) + ";", PartPath(path, part), {},
             "attach a part's history");
  }
  history.Exec("BEGIN; UPDATE main.sqlite_sequence SET seq = seq WHERE name = 'login';",
               "hold the write lock of");
  sqlite3_stmt *query = nullptr;
  int64_t last_id = 0;
  if (sqlite3_prepare_v2(db, "SELECT seq FROM main.sqlite_sequence WHERE name = 'login';", -1,
                         &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    last_id = sqlite3_column_int64(query, 0);
  }
  sqlite3_finalize(query);
  return last_id;
}

void SeedPart(DirectHistory &part_history, const std::string &history, unsigned part,
              unsigned parts, int64_t last_id) {
  sqlite3 *const db = part_history.Connection();
  if (RegisterPartFunction(db) != SQLITE_OK) throw HistoryError("cannot seed a part's history");
  RunBound(db, "ATTACH DATABASE ?1 AS seed;", history, {}, "read " + history);
  const std::string columns = kLoginColumns;
  RunBound(db,
           "INSERT INTO main.login(id," + columns + ") SELECT id," + columns +
               " FROM seed.login WHERE backtest_part(uid, ?2) = ?3;",
           "", {parts, part}, "seed a part's history from " + history);
  RunBound(db,
           "INSERT INTO main.first_login(uid,timestamp) SELECT uid,timestamp FROM "
           "seed.first_login WHERE backtest_part(uid, ?2) = ?3;",
           "", {parts, part}, "seed a part's history from " + history);
  RunBound(db, "DELETE FROM main.sqlite_sequence WHERE name = 'login';", "", {},
           "seed a part's history");
  RunBound(db, "INSERT INTO main.sqlite_sequence(name, seq) VALUES('login', ?2);", "", {last_id},
           "seed a part's history");
  part_history.Exec("DETACH DATABASE seed;", "detach the history from");
}

void MergeParts(DirectHistory &history, unsigned parts, int64_t last_id) {
  sqlite3 *const db = history.Connection();
  const std::string columns = kLoginColumns;
  history.Exec("DELETE FROM main.login; DELETE FROM main.first_login;", "replace the rows of");
  for (unsigned part = 0; part < parts; ++part) {
    const std::string from = " FROM p" + std::to_string(part) + ".";
    RunBound(db,
             "INSERT INTO main.login(id," + columns + ") SELECT id," + columns + from +
                 "login WHERE id <= ?2;",
             "", {last_id}, "merge a part's rows into the history");
    RunBound(
        db,
        "INSERT INTO main.first_login(uid,timestamp) SELECT uid,timestamp" + from + "first_login;",
        "", {}, "merge a part's rows into the history");
  }
  for (unsigned part = 0; part < parts; ++part) {
    RunBound(db,
             "INSERT INTO main.login(" + columns + ") SELECT " + columns + " FROM p" +
                 std::to_string(part) + ".login WHERE id > ?2 ORDER BY id;",
             "", {last_id}, "merge a part's rows into the history");
  }
  history.Commit();
}

}  // namespace login_replay
