#include "part_histories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "own_file.h"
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

constexpr const char *kPartNameSuffixes[] = {"", "-journal", "-wal", "-shm"};

// What stands at a name, as a message says it: `status` from lstat or the opened
// descriptor, against `user`, who may use only a regular file of one link of its own.
std::string WhatIsThere(const struct stat &status, uid_t user) {
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  if (!S_ISREG(status.st_mode)) return "no regular file";
  if (status.st_uid != user) {
    return "a file of another user (uid " + std::to_string(status.st_uid) + ")";
  }
  if (status.st_nlink != 1) {
    return "a file with " + std::to_string(status.st_nlink) + " hard links";
  }
  return "a file of this user's own";
}

[[noreturn]] void Refuse(const std::string &name, const std::string &found) {
  throw HistoryError(name + " holds " + found +
                     ", not a part file of this user's own: it is left as it is");
}

// Removes a part file of this user's own that an earlier run left at `name`; raises
// HistoryError for anything else there. Never follows a link at the name nor waits on a
// FIFO there: the name is opened with O_NOFOLLOW|O_NONBLOCK and the descriptor judged.
void RemoveLeftFile(const std::string &name) {
  const uid_t user = geteuid();
  struct stat found {};
  const int fd = own_file::OpenEntry(AT_FDCWD, name.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return;
    const int error = errno;
    if (lstat(name.c_str(), &found) == 0) Refuse(name, WhatIsThere(found, user));
    if (errno == ENOENT) return;  // gone again meanwhile
    throw HistoryError("cannot look at " + name + ": " + std::strerror(error));
  }
  const int status = fstat(fd, &found);
  const int error = errno;
  close(fd);
  if (status != 0) throw HistoryError("cannot look at " + name + ": " + std::strerror(error));
  if (own_file::Refusal(found, user) != 0) Refuse(name, WhatIsThere(found, user));
  struct stat now {};
  if (lstat(name.c_str(), &now) != 0 || now.st_dev != found.st_dev || now.st_ino != found.st_ino) {
    Refuse(name, "something that changed while this run looked at it");
  }
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    throw HistoryError("cannot remove " + name +
                       ", left from an earlier run: " + std::strerror(errno));
  }
}

// Makes `name` as a new, empty file of this user's own; raises HistoryError naming what
// stands there when something else was put at the name first.
PartFiles::Made MakeEmptyFile(const std::string &name) {
  const uid_t user = geteuid();
  const int fd = own_file::OpenEntry(AT_FDCWD, name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat found {};
    if (error == EEXIST && lstat(name.c_str(), &found) == 0) {
      Refuse(name, WhatIsThere(found, user));
    }
    throw HistoryError("cannot make " + name + ": " + std::strerror(error));
  }
  struct stat made {};
  const int status = fstat(fd, &made);
  const int error = errno;
  close(fd);
  if (status != 0) throw HistoryError("cannot make " + name + ": " + std::strerror(error));
  if (own_file::Refusal(made, user) != 0) Refuse(name, WhatIsThere(made, user));
  return PartFiles::Made{name, made.st_dev, made.st_ino};
}

// Removes the names of `made` that are still the files made, the companions first.
void RemoveMade(const std::vector<PartFiles::Made> &made) noexcept {
  for (auto file = made.rbegin(); file != made.rend(); ++file) {
    struct stat now {};
    if (lstat(file->name.c_str(), &now) == 0 && now.st_dev == file->device &&
        now.st_ino == file->inode) {
      unlink(file->name.c_str());
    }
  }
}

// "NAME" as an SQL identifier.
std::string QuotedName(const std::string &name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// An index as the file holds it.
struct Index {
  std::string name;
  std::string statement;  // the one statement that makes it
};

// The indexes of HISTORY's table login. Raises HistoryError.
std::vector<Index> IndexesOfLogin(sqlite3 *db) {
  sqlite3_stmt *query = nullptr;
  std::vector<Index> indexes;
  int status = sqlite3_prepare_v2(db,
                                  "SELECT name, sql FROM main.sqlite_schema WHERE type = 'index' "
                                  "AND tbl_name = 'login' AND sql IS NOT NULL ORDER BY name;",
                                  -1, &query, nullptr);
  const auto text = [&query](int column) {
    return std::string(reinterpret_cast<const char *>(sqlite3_column_text(query, column)));
  };
  if (status == SQLITE_OK) {
    while ((status = sqlite3_step(query)) == SQLITE_ROW) indexes.push_back({text(0), text(1)});
  }
  const std::string why = sqlite3_errmsg(db);
  sqlite3_finalize(query);
  if (status != SQLITE_DONE) throw HistoryError("cannot read the indexes of the history: " + why);
  return indexes;
}

}  // namespace

std::string PartPath(const std::string &history, unsigned part) {
  return history + ".part-" + std::to_string(part);
}

PartFiles::PartFiles(const std::string &history, unsigned parts) {
  try {
    for (unsigned part = 0; part < parts; ++part) {
      for (const char *suffix : kPartNameSuffixes) {
        const std::string name = PartPath(history, part) + suffix;
        RemoveLeftFile(name);
        made_.push_back(MakeEmptyFile(name));
      }
    }
  } catch (...) {
    RemoveMade(made_);
    throw;
  }
}

PartFiles::~PartFiles() { RemoveMade(made_); }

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
  // Every row is replaced: the indexes of login are made again after the rows are in,
  // in one sorted pass each, rather than kept up row by row (five trees, the rows in no
  // order of theirs); with a page cache that holds them meanwhile.
  history.Exec("PRAGMA main.cache_size=-262144;", "widen the page cache of");
  const std::vector<Index> indexes = IndexesOfLogin(db);
  for (const Index &index : indexes) {
    RunBound(db, "DROP INDEX main." + QuotedName(index.name) + ";", "", {},
             "set the indexes aside in the history");
  }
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
  for (const Index &index : indexes) {
    RunBound(db, index.statement, "", {}, "make an index of the history again");
  }
  history.Commit();
}

}  // namespace login_replay
