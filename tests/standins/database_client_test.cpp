#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kepadb.h"

namespace {

struct FreeText {
  void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

struct FreeResult {
  void operator()(DBResult_tag *result) const { KEPADBFreeResult(result); }
};
using Result = std::unique_ptr<DBResult_tag, FreeResult>;

struct CloseConnection {
  void operator()(DBConnection_tag *connection) const { KEPADBClose(connection); }
};
using Connection = std::unique_ptr<DBConnection_tag, CloseConnection>;

std::string Escape(const char *format_text, const char *a) {
  Text text(KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, format_text, a));
  return text ? text.get() : "<null>";
}

TEST(Escaping, ReplacesTokensInOrderAndDoublesQuotes) {
  Text three(KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, "('@KEPA:VAR', '@KEPA:VAR', '@KEPA:VAR')",
                                   "1", "b", "c"));
  ASSERT_TRUE(three);
  EXPECT_STREQ(three.get(), "('1', 'b', 'c')");

  const std::pair<const char *, const char *> cases[] = {
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"@KEPA:VAR", "'@KEPA:VAR'"},  // a value is never scanned again
      {"'; DROP TABLE login; --", "'''; DROP TABLE login; --'"},
      {"", "''"},
      {"\xc3\xa9\x01\n", "'\xc3\xa9\x01\n'"},
  };
  for (const auto &[value, expected] : cases) EXPECT_EQ(Escape("'@KEPA:VAR'", value), expected);

  Text quoted_token_value(
      KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, "'@KEPA:VAR' '@KEPA:VAR'", "@KEPA:VAR", "x"));
  EXPECT_STREQ(quoted_token_value.get(), "'@KEPA:VAR' 'x'");
  EXPECT_EQ(Escape("no tokens here", "unused"), "no tokens here");
}

TEST(Escaping, FailsWithNullOnBadArguments) {
  EXPECT_EQ(KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, nullptr), nullptr);
  EXPECT_EQ(KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, "'@KEPA:VAR'", nullptr), nullptr);
  EXPECT_EQ(KEPADBEscapeStringEX3(99, "'@KEPA:VAR'", "x"), nullptr);
}

class DatabaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kepadb-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/db.sqlite";
    std::FILE *file = std::fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_NE(Own(), nullptr);
    ASSERT_EQ(Run("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"), 0);
    // A connection holds its turn from its first statement until it closes, so the
    // fixture's own is closed while other connections work, and opened again by Own().
    connection_.reset();
  }
  void TearDown() override {
    connection_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The fixture's connection, opened when it is not.
  DBConnection_tag *Own() {
    if (!connection_) connection_.reset(KEPADBConnect("", "", "", path_.c_str()));
    return connection_.get();
  }
  int Run(const char *sql, Result *out = nullptr) {
    DBResult_tag *result = nullptr;
    const int status = KEPADBExecute(Own(), sql, &result);
    if (out != nullptr) {
      out->reset(result);
    } else {
      KEPADBFreeResult(result);
    }
    return status;
  }
  int64_t Count() {
    Result rows;
    EXPECT_EQ(Run("SELECT * FROM t;", &rows), 0);
    return KEPADBNumRows(rows.get());
  }

  std::string dir_;
  std::string path_;
  Connection connection_;
};

// A link as the file would have the database written into whatever it points to; a link
// to the file's directory (the directory moved elsewhere) is followed.
TEST_F(DatabaseClientTest, ConnectRefusesALinkAsTheFileButFollowsTheDirectorysLinks) {
  const std::string link = dir_ + "/link.sqlite";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  EXPECT_EQ(KEPADBConnect("", "", "", link.c_str()), nullptr);

  const std::string linked_directory = dir_ + "/linked";
  ASSERT_EQ(symlink(dir_.c_str(), linked_directory.c_str()), 0);
  Connection through(KEPADBConnect("", "", "", (linked_directory + "/db.sqlite").c_str()));
  ASSERT_TRUE(through);
  DBResult_tag *result = nullptr;
  ASSERT_EQ(KEPADBExecute(through.get(), "INSERT INTO t(name) VALUES ('through');", &result), 0);
  KEPADBFreeResult(result);
  through.reset();
  EXPECT_EQ(Count(), 1);
}

// The client remembers where a linked directory led; when the directory is moved and the
// link set to its new place, and another directory made at the old one, the next
// connection still reaches the file through the link, not the newcomer's. A directory
// that had no link, moved and linked, is reached through its new link too.
TEST_F(DatabaseClientTest, ConnectFollowsADirectoryMovedAndLinkedBetweenConnections) {
  const auto make_database = [](const std::string &directory, const char *name) {
    std::filesystem::create_directory(directory);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((directory + "/db.sqlite").c_str(), &db), SQLITE_OK);
    const std::string sql =
        std::string("CREATE TABLE w(name TEXT); INSERT INTO w VALUES ('") + name + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  };
  const auto name_through = [](const std::string &directory) -> std::string {
    Connection connection(KEPADBConnect("", "", "", (directory + "/db.sqlite").c_str()));
    if (!connection) return "<no connection>";
    DBResult_tag *rows = nullptr;
    if (KEPADBExecute(connection.get(), "SELECT name FROM w;", &rows) < 0) return "<failed>";
    const Result owner(rows);
    int row = 0;
    if (KEPADBFetchRow(rows, &row) < 0) return "<no row>";
    const char *name = KEPADBFetchField(rows, row, "name");
    return name != nullptr ? name : "<no field>";
  };
  const std::string first = dir_ + "/first", moved = dir_ + "/moved", link = dir_ + "/data";
  make_database(first, "original");
  ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
  EXPECT_EQ(name_through(link), "original");

  ASSERT_EQ(rename(first.c_str(), moved.c_str()), 0);
  make_database(first, "newcomer");
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), link.c_str()), 0);
  EXPECT_EQ(name_through(link), "original");
  EXPECT_EQ(name_through(first), "newcomer");

  const std::string plain = dir_ + "/plain", elsewhere = dir_ + "/elsewhere";
  make_database(plain, "plain");
  EXPECT_EQ(name_through(plain), "plain");
  ASSERT_EQ(rename(plain.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), plain.c_str()), 0);
  EXPECT_EQ(name_through(plain), "plain");
}

// The turns' side file is made beside the database; something else at its name is never
// written through (a link) or waited on (a FIFO): the statements then run without turns.
TEST_F(DatabaseClientTest, TheTurnsSideFileIsNeverALinkOrAFifo) {
  const std::string turns = path_ + "-turns";
  EXPECT_TRUE(std::filesystem::is_regular_file(turns));
  const std::string other = dir_ + "/other";
  std::FILE *file = std::fopen(other.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("another file", file);
  std::fclose(file);
  for (const bool fifo : {false, true}) {
    std::filesystem::remove(turns);
    if (fifo) {
      ASSERT_EQ(mkfifo(turns.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(other, turns);
    }
    Connection own(KEPADBConnect("", "", "", path_.c_str()));
    ASSERT_TRUE(own);
    DBResult_tag *result = nullptr;
    EXPECT_EQ(KEPADBExecute(own.get(), "INSERT INTO t(name) VALUES ('x');", &result), 0);
    KEPADBFreeResult(result);
  }
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(std::filesystem::file_size(other), 12u);
}

TEST_F(DatabaseClientTest, ConnectNeedsAnExistingFile) {
  EXPECT_EQ(KEPADBConnect("", "", "", (dir_ + "/missing.sqlite").c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing.sqlite"));
  EXPECT_EQ(KEPADBConnect("", "", "", nullptr), nullptr);
  EXPECT_EQ(KEPADBDatabaseTypeGet(Own()), KEPADB_TYPE_SQLITE);
}

TEST_F(DatabaseClientTest, RowsAreCopiesReadByColumnName) {
  ASSERT_EQ(Run("INSERT INTO t(name, note) VALUES ('a', NULL), ('b', 'second');"), 0);
  Result rows;
  ASSERT_EQ(Run("SELECT id, name, note FROM t ORDER BY id;", &rows), 0);
  ASSERT_EQ(Run("DELETE FROM t;"), 0);  // the result set keeps its own copies
  ASSERT_EQ(KEPADBNumRows(rows.get()), 2);

  int row = -1;
  ASSERT_EQ(KEPADBFetchRow(rows.get(), &row), 0);
  EXPECT_EQ(row, 0);
  EXPECT_STREQ(KEPADBFetchField(rows.get(), row, "name"), "a");
  EXPECT_STREQ(KEPADBFetchField(rows.get(), row, "note"), "");  // SQL NULL
  EXPECT_STREQ(KEPADBFetchField(rows.get(), row, "id"), "1");
  EXPECT_EQ(KEPADBFetchField(rows.get(), row, "missing"), nullptr);
  EXPECT_EQ(KEPADBFetchField(rows.get(), 2, "name"), nullptr);
  EXPECT_EQ(KEPADBFetchField(rows.get(), -1, "name"), nullptr);

  ASSERT_EQ(KEPADBFetchRow(rows.get(), &row), 0);
  EXPECT_EQ(row, 1);
  EXPECT_STREQ(KEPADBFetchField(rows.get(), row, "note"), "second");
  EXPECT_LT(KEPADBFetchRow(rows.get(), &row), 0);
}

TEST_F(DatabaseClientTest, EmptyResultsAndStatementsWithoutRows) {
  Result rows;
  ASSERT_EQ(Run("SELECT * FROM t;", &rows), 0);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(KEPADBNumRows(rows.get()), 0);
  int row = 0;
  EXPECT_LT(KEPADBFetchRow(rows.get(), &row), 0);
  ASSERT_EQ(Run("INSERT INTO t(name) VALUES ('x');", &rows), 0);
  EXPECT_EQ(KEPADBNumRows(rows.get()), 0);
  EXPECT_EQ(KEPADBNumRows(nullptr), 0);
  KEPADBFreeResult(nullptr);
}

TEST_F(DatabaseClientTest, RunsExactlyOneStatement) {
  EXPECT_LT(Run("INSERT INTO t(name) VALUES ('a'); INSERT INTO t(name) VALUES ('b');"), 0);
  EXPECT_LT(Run("INSERT INTO t(name) VALUES ('a'); DROP TABLE t;"), 0);
  EXPECT_EQ(Count(), 0);  // nothing of a refused text ran
  EXPECT_EQ(Run("INSERT INTO t(name) VALUES ('a');  -- note\n  "), 0);
  EXPECT_EQ(Run("INSERT INTO t(name) VALUES ('b');;"), 0);  // an empty statement is none
  EXPECT_EQ(Count(), 2);
  EXPECT_LT(Run(""), 0);
  EXPECT_LT(Run("SELEC nonsense"), 0);
  EXPECT_LT(Run("INSERT INTO missing VALUES (1);"), 0);
  DBResult_tag *untouched = nullptr;
  EXPECT_LT(KEPADBExecute(nullptr, "SELECT 1;", &untouched), 0);
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(DatabaseClientTest, EscapedValuesStayLiterals) {
  const char *values[] = {"'; DROP TABLE t; --", "@KEPA:VAR", "a''b", "x'); DELETE FROM t; --"};
  for (const char *value : values) {
    Text sql(KEPADBEscapeStringEX3(KEPADB_TYPE_SQLITE, "INSERT INTO t(name) VALUES ('@KEPA:VAR');",
                                   value));
    ASSERT_EQ(Run(sql.get()), 0) << sql.get();
  }
  Result rows;
  ASSERT_EQ(Run("SELECT name FROM t ORDER BY id;", &rows), 0);
  ASSERT_EQ(KEPADBNumRows(rows.get()), 4);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(KEPADBFetchField(rows.get(), i, "name"), values[i]);
}

TEST_F(DatabaseClientTest, ConcurrentWritersWaitInsteadOfFailing) {
  constexpr int kThreads = 8;
  constexpr int kInserts = 50;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Connection own(KEPADBConnect("", "", "", path_.c_str()));
      for (int i = 0; i < kInserts; ++i) {
        DBResult_tag *result = nullptr;
        if (KEPADBExecute(own.get(), "INSERT INTO t(name) VALUES ('c');", &result) < 0) {
          ++failures[t];
        }
        KEPADBFreeResult(result);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(Count(), kThreads * kInserts);
}

}  // namespace
