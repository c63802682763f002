#include "warm_history.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "floor_statements.h"
#include "login_paths.h"

namespace bench {
namespace {

void Check(int status, sqlite3 *db, const char *what) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Closes the handle on every way out.
struct Database {
  sqlite3 *handle = nullptr;
  ~Database() { sqlite3_close(handle); }
};

struct PreparedStatement {
  sqlite3_stmt *handle = nullptr;
  ~PreparedStatement() { sqlite3_finalize(handle); }
};

}  // namespace

void WriteWarmHistory(const std::string &data_directory, const std::string &database, uint64_t rows,
                      uint64_t heavy_rows) {
  std::error_code ignored;
  std::filesystem::create_directories(data_directory);
  for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(database + suffix, ignored);
  }
  Database db;
  Check(sqlite3_open(database.c_str(), &db.handle), db.handle, "open");
  for (const char *statement : kPluginSchema) {
    Check(sqlite3_exec(db.handle, statement, nullptr, nullptr, nullptr), db.handle, statement);
  }
  Check(sqlite3_exec(db.handle, kMarkSchemaCurrent, nullptr, nullptr, nullptr), db.handle,
        kMarkSchemaCurrent);
  Check(sqlite3_exec(db.handle, "BEGIN", nullptr, nullptr, nullptr), db.handle, "begin");
  {
    PreparedStatement first;
    Check(sqlite3_prepare_v2(db.handle, "INSERT INTO first_login (uid, timestamp) VALUES (?1, ?2);",
                             -1, &first.handle, nullptr),
          db.handle, "prepare first_login");
    for (uint64_t user = 0; user <= kHistoryUsers; ++user) {
      if (user == kHistoryUsers && heavy_rows == 0) break;
      const std::string uid = user < kHistoryUsers ? HistoryUid(user) : kHeavyUid;
      sqlite3_bind_text(first.handle, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(first.handle, 2, static_cast<sqlite3_int64>(kFirstLoginTime));
      Check(sqlite3_step(first.handle), db.handle, "insert first_login");
      sqlite3_reset(first.handle);
    }
    PreparedStatement login;
    Check(sqlite3_prepare_v2(db.handle,
                             "INSERT INTO login (uid, ip, country, token, last_timestamp) "
                             "VALUES (?1, ?2, ?3, ?4, ?5);",
                             -1, &login.handle, nullptr),
          db.handle, "prepare login");
    const auto insert = [&](const std::string &uid, const std::string &ip,
                            const std::string &country, const std::string &token, uint64_t when) {
      sqlite3_bind_text(login.handle, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(login.handle, 2, ip.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(login.handle, 3, country.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(login.handle, 4, token.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(login.handle, 5, static_cast<sqlite3_int64>(when));
      Check(sqlite3_step(login.handle), db.handle, "insert login");
      sqlite3_reset(login.handle);
    };
    // The heavy user's rows go in evenly among the others', as they accumulate in time.
    const uint64_t total = rows + heavy_rows;
    uint64_t heavy = 0;
    for (uint64_t n = 0, row = 0; n < total; ++n) {
      if (heavy < heavy_rows && (row == rows || heavy * total <= n * heavy_rows)) {
        insert(kHeavyUid, HeavyUserIp(heavy), HeavyUserCountry(heavy), HeavyUserToken(heavy),
               kFirstLoginTime + n);
        ++heavy;
      } else {
        insert(HistoryUid(row), HistoryIp(row), row % 2 == 0 ? "DE" : "FR", HistoryToken(row),
               kFirstLoginTime + row);
        ++row;
      }
    }
  }
  Check(sqlite3_exec(db.handle, "COMMIT", nullptr, nullptr, nullptr), db.handle, "commit");
}

}  // namespace bench
