// The opens SQLite makes beside a history, checked on their descriptors: what is put at
// the journal's name after login-history's checks by name (and after the file is open)
// is refused as SQLite opens it, with the check's own message; a FIFO never blocks and a
// file reached through a second hard link is neither read nor written. Each case runs in
// a child with a deadline, so that an open that blocks fails the case instead of hanging.
#include "checked_opens.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "history_database.h"
#include "history_error.h"

namespace login_history {
namespace {

const std::string kOutsideBytes = "a file outside the history's directory\n";

std::string Bytes(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Planted {
  const char *name;
  bool fifo;  // else a second hard link to a file outside the directory
  Access access;
  const char *sql;
  const char *message;  // after "<history>-journal: "
};

// A directory holding a history (table t, one row) and a file outside it.
class HistoryDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/checked-opens.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    ASSERT_EQ(mkdir((top_ + "/data").c_str(), 0700), 0);
    history_ = top_ + "/data/login.sqlite";
    outside_ = top_ + "/outside.txt";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(history_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    std::ofstream(outside_) << kOutsideBytes;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + top_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string top_, history_, outside_;
};

class CheckedOpensTest : public HistoryDirectoryTest,
                         public ::testing::WithParamInterface<Planted> {
 protected:
  // Opens the history, plants the file at its journal's name, runs the SQL: the child's
  // exit status is 0 when it raised `expected`, 1 when it raised another message, 2 when
  // it raised nothing.
  [[noreturn]] void RunInChild(const std::string &expected) {
    const std::string journal = history_ + "-journal";
    try {
      const HistoryDatabase file(history_, GetParam().access);
      const int planted =
          GetParam().fifo ? mkfifo(journal.c_str(), 0600) : link(outside_.c_str(), journal.c_str());
      if (planted != 0) _exit(3);
      Statement(file, GetParam().sql).Run();
    } catch (const HistoryError &error) {
      _exit(error.what() == expected ? 0 : 1);
    }
    _exit(2);
  }
};

TEST_P(CheckedOpensTest, WhatIsPutAtTheJournalAfterTheChecksIsRefusedAsItIsOpened) {
  const std::string expected = history_ + "-journal: " + GetParam().message +
                               "; SQLite would open it beside the history, so login-history "
                               "does not";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) RunInChild(expected);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the command blocked";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: nothing refused";
  EXPECT_EQ(Bytes(outside_), kOutsideBytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Journal, CheckedOpensTest,
    ::testing::Values(
        Planted{"fifo_read", true, Access::kRead, "SELECT count(*) FROM t;",
                "is a FIFO, not a regular file"},
        Planted{"fifo_write", true, Access::kWrite, "INSERT INTO t VALUES (2);",
                "is a FIFO, not a regular file"},
        Planted{"second_link_read", false, Access::kRead, "SELECT count(*) FROM t;",
                "has 2 hard links"},
        Planted{"second_link_write", false, Access::kWrite, "INSERT INTO t VALUES (2);",
                "has 2 hard links"}),
    [](const ::testing::TestParamInfo<Planted> &test) { return std::string(test.param.name); });
// clang-format on

// The history named in any spelling of its path is checked as SQLite opens it: SQLite
// opens the name its VFS makes of the one it is given ("./" and "../" resolved, "//"
// folded), and a check that compared the texts as given let that open through unchecked.
// The history here has a second hard link, which the check refuses.
using NameFormsTest = HistoryDirectoryTest;

TEST_F(NameFormsTest, EverySpellingOfTheHistoryIsChecked) {
  ASSERT_EQ(mkdir((top_ + "/data/sub").c_str(), 0700), 0);
  ASSERT_EQ(link(history_.c_str(), (top_ + "/second-link").c_str()), 0);
  const std::string forms[] = {history_, top_ + "/data/./login.sqlite",
                               top_ + "//data//login.sqlite", top_ + "/./data/sub/../login.sqlite"};
  for (const std::string &form : forms) {
    SCOPED_TRACE(form);
    CheckEveryOpenOf(form);
    sqlite3 *db = nullptr;
    const int opened =
        sqlite3_open_v2(form.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    const int read = opened == SQLITE_OK
                         ? sqlite3_exec(db, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr)
                         : opened;
    sqlite3_close(db);
    EXPECT_NE(read, SQLITE_OK) << "the file with a second link was read";
    EXPECT_FALSE(HistoryOpenWasChecked());
    EXPECT_EQ(RefusedOpen().rfind(history_ + ": has 2 hard links", 0), 0u) << RefusedOpen();
  }
}

// An open of the history that did not go through the check (SQLite opened another file
// than the one named) is known afterwards, and the history as login-history opens it, in
// any spelling, went through it.
TEST_F(NameFormsTest, AnOpenOfTheHistoryIsKnownToHaveBeenChecked) {
  const std::string other = top_ + "/other.sqlite";
  ASSERT_EQ(std::system(("cp '" + history_ + "' '" + other + "'").c_str()), 0);
  CheckEveryOpenOf(history_);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(other.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(HistoryOpenWasChecked());

  for (const std::string &form :
       {history_, top_ + "/data/./login.sqlite", top_ + "//data/login.sqlite",
        top_ + "/data/../data/login.sqlite"}) {
    SCOPED_TRACE(form);
    const HistoryDatabase file(form, Access::kRead);
    EXPECT_TRUE(HistoryOpenWasChecked());
    Statement(file, "SELECT count(*) FROM t;").Run();
  }
}

}  // namespace
}  // namespace login_history
