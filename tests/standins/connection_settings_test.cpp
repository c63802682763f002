// The stand-in database client's connection settings: every returned statement durable
// (the rollback journal in TRUNCATE mode, synchronous FULL) and the file an ordinary
// SQLite 3 database with at most an empty journal beside it, readable by any other reader.
#include "history_format/connection_settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kepadb.h"

namespace {

namespace fs = std::filesystem;

class StandInSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kepadb-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/login.sqlite";
    std::ofstream{path_};  // an empty file, as the touch leaves it
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The single field of a one-row, one-column query on a stand-in connection.
  static std::string Field(DBConnection_tag *connection, const char *sql, const char *column) {
    DBResult_tag *rows = nullptr;
    if (KEPADBExecute(connection, sql, &rows) != 0) return "<failed>";
    int row = -1;
    std::string value = KEPADBFetchRow(rows, &row) == 0 && KEPADBFetchField(rows, row, column)
                            ? KEPADBFetchField(rows, row, column)
                            : "<none>";
    KEPADBFreeResult(rows);
    return value;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(StandInSettingsTest, ConnectionsKeepTheRollbackJournalAndSyncTheCommit) {
  DBConnection_tag *connection = KEPADBConnect("", "", "", path_.c_str());
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(Field(connection, "PRAGMA journal_mode;", "journal_mode"), "truncate");
  EXPECT_EQ(Field(connection, "PRAGMA synchronous;", "synchronous"), "2");  // FULL
  KEPADBClose(connection);
}

// The stand-in keeps its own text of the settings (it stands for a library of the
// appliance, which knows nothing of the plugin's code); the history's other writers take
// the history format's. Both must leave a connection in the same state.
TEST_F(StandInSettingsTest, TheHistoryFormatsSettingsAreTheStandInsOwn) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, abnormal_login::kConnectionSettings, nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto field = [db](const char *sql) {
    sqlite3_stmt *query = nullptr;
    std::string value = "<failed>";
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      value = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
    return value;
  };
  const std::string journal_mode = field("PRAGMA journal_mode;");
  const std::string synchronous = field("PRAGMA synchronous;");
  sqlite3_close(db);

  DBConnection_tag *connection = KEPADBConnect("", "", "", path_.c_str());
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(Field(connection, "PRAGMA journal_mode;", "journal_mode"), journal_mode);
  EXPECT_EQ(Field(connection, "PRAGMA synchronous;", "synchronous"), synchronous);
  KEPADBClose(connection);
}

TEST_F(StandInSettingsTest, TheFileStaysAnOrdinarySqliteDatabase) {
  DBConnection_tag *connection = KEPADBConnect("", "", "", path_.c_str());
  ASSERT_NE(connection, nullptr);
  for (const char *sql :
       {"CREATE TABLE IF NOT EXISTS t(x INTEGER);", "INSERT INTO t VALUES (7);"}) {
    DBResult_tag *done = nullptr;
    ASSERT_EQ(KEPADBExecute(connection, sql, &done), 0) << sql;
    KEPADBFreeResult(done);
  }
  // Between statements and after the close only an empty journal stands beside the file:
  // no reader takes it for a hot journal to roll back.
  EXPECT_EQ(fs::exists(path_ + "-journal") ? fs::file_size(path_ + "-journal") : 0u, 0u);
  EXPECT_FALSE(fs::exists(path_ + "-wal"));
  KEPADBClose(connection);
  EXPECT_FALSE(fs::exists(path_ + "-wal"));
  EXPECT_FALSE(fs::exists(path_ + "-shm"));

  std::ifstream file(path_, std::ios::binary);
  char header[20] = {};
  file.read(header, sizeof header);
  EXPECT_EQ(std::string(header, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(header[18], 1) << "file format write version: 1 is the rollback journal";
  EXPECT_EQ(header[19], 1) << "file format read version: 1 is the rollback journal";

  // Another reader, read-only, sees the row.
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT x FROM t;", -1, &query, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(query, 0), 7);
  sqlite3_finalize(query);
  sqlite3_close(reader);
}

}  // namespace
