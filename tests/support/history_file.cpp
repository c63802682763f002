#include "history_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

namespace testing_ground {
namespace {

struct Database {
  sqlite3 *db = nullptr;
  explicit Database(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
      sqlite3_close(db);
      db = nullptr;
    } else {
      sqlite3_busy_timeout(db, 10000);
    }
  }
  ~Database() { sqlite3_close(db); }
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;
};

int CollectRow(void *context, int columns, char **values, char **) {
  auto *rows = static_cast<Rows *>(context);
  std::vector<std::string> row;
  for (int i = 0; i < columns; ++i) row.emplace_back(values[i] != nullptr ? values[i] : "<null>");
  rows->push_back(std::move(row));
  return 0;
}

}  // namespace

Rows QueryHistory(const std::string &database, const std::string &sql) {
  Database file(database);
  Rows rows;
  if (file.db == nullptr) return rows;
  char *error = nullptr;
  if (sqlite3_exec(file.db, sql.c_str(), CollectRow, &rows, &error) != SQLITE_OK) {
    ADD_FAILURE() << "SQL failed: " << sql << ": " << (error != nullptr ? error : "?");
    sqlite3_free(error);
  }
  return rows;
}

void CreateOlderHistory(const std::string &data_directory, const std::string &database) {
  std::filesystem::create_directories(data_directory);
  std::FILE *file = std::fopen(database.c_str(), "w");
  ASSERT_NE(file, nullptr) << database;
  std::fclose(file);
  QueryHistory(database, std::string(kLoginTableStatement) + kFirstLoginTableStatement +
                             "CREATE INDEX IF NOT EXISTS login_uid ON login(uid);");
}

}  // namespace testing_ground
