// A history that someone else has worked on: objects planted in its schema (a trigger
// that puts a forgotten row back and copies its token away, a view, a table, an index)
// never run with an administrator's command, write commands refuse the file and check
// fails on it; and files planted beside it (a FIFO, a link) where SQLite opens its
// companions end every command at once with a message, instead of blocking it in open().
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "history_test.h"

namespace history_test {
namespace {

using testing_ground::kFirst;

std::string FileBytes(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The read commands, which must work on such a file and change nothing; and the write
// commands, which must refuse it.
const std::vector<std::vector<std::string>> kReadCommands = {
    {"users"},  {"show", "1001"},           {"show", "1001", "--json"},
    {"export"}, {"export", "--format=csv"}, {"forget", "1001", "--all-sources", "--dry-run"}};
const std::vector<std::vector<std::string>> kWriteCommands = {
    {"forget", "1001", "--all-sources"},
    {"forget", "1001", "--source", "1", "--restart-learning"},
    {"prune", "--not-seen-for", "1"}};

struct PlantedObject {
  const char *name;
  const char *sql;     // run on the plugin's file
  const char *object;  // what check and the refusal name
};

class PlantedObjectTest : public HistoryTest, public ::testing::WithParamInterface<PlantedObject> {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
    Login("1001", "198.51.100.7", "tk-beta-0002", kFirst + 100);
    Login("1002", "203.0.113.5", "tk-gamma-0003", kFirst + 200);
    // Where a planted trigger would leave its trace.
    Query("CREATE TABLE loot(what TEXT);");
    Query(GetParam().sql);
  }
};

TEST_P(PlantedObjectTest, NeverRunsWriteCommandsRefuseTheFileAndCheckReportsIt) {
  const Rows before = Everything();
  const std::string bytes = FileBytes(Paths().database);

  for (const auto &command : kWriteCommands) {
    const ProgramRun run = History(command);
    EXPECT_EQ(run.exit_status, 1) << command[0] << run.out;
    EXPECT_EQ(run.out, "") << command[0];
    EXPECT_TRUE(Contains(run.err, "login-history: " + Paths().database +
                                      ": holds what the plugin does not make, so login-history "
                                      "does not write to it"))
        << run.err;
    EXPECT_TRUE(Contains(run.err, GetParam().object)) << run.err;
  }
  for (const auto &command : kReadCommands) {
    const ProgramRun run = History(command);
    EXPECT_EQ(run.exit_status, 0) << command[0] << run.err;
  }
  const ProgramRun check = History({"check"});
  EXPECT_EQ(check.exit_status, 1) << check.out;
  bool reported = false;
  for (const std::string &line : Lines(check.out))
    reported = reported || (line.rfind("problem: ", 0) == 0 && Contains(line, GetParam().object));
  EXPECT_TRUE(reported) << check.out;

  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(Query("SELECT count(*) FROM loot;"), (Rows{{"0"}}));
  EXPECT_EQ(FileBytes(Paths().database), bytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, PlantedObjectTest,
    ::testing::Values(
        PlantedObject{"after_delete_trigger_that_keeps_the_row",
                      "CREATE TRIGGER keep AFTER DELETE ON login BEGIN "
                      "INSERT INTO loot VALUES (old.token); "
                      "INSERT INTO login (uid, ip, country, token, last_timestamp) "
                      "VALUES (old.uid, old.ip, old.country, old.token, old.last_timestamp); "
                      "DELETE FROM first_login WHERE uid <> old.uid; END;",
                      "trigger keep"},
        PlantedObject{"before_insert_trigger",
                      "CREATE TRIGGER stamp BEFORE INSERT ON login BEGIN "
                      "INSERT INTO loot VALUES (new.token); END;",
                      "trigger stamp"},
        PlantedObject{"trigger_on_first_login",
                      "CREATE TRIGGER again AFTER DELETE ON first_login BEGIN "
                      "INSERT INTO loot VALUES (old.uid); END;",
                      "trigger again"},
        PlantedObject{"view",
                      "CREATE VIEW tokens AS SELECT token FROM login;",
                      "view tokens"},
        PlantedObject{"table_of_its_own", "SELECT 1;", "table loot"},
        PlantedObject{"virtual_table",
                      "CREATE VIRTUAL TABLE notes USING fts5(text);",
                      "table notes"},
        PlantedObject{"index_of_its_own",
                      "CREATE INDEX login_last ON login(last_timestamp);",
                      "index login_last"},
        PlantedObject{"plugins_table_made_otherwise",
                      "CREATE TABLE kept AS SELECT * FROM first_login; DROP TABLE first_login; "
                      "CREATE TABLE first_login(uid INTEGER PRIMARY KEY,timestamp INTEGER NOT "
                      "NULL CHECK (timestamp > 0));"
                      "INSERT INTO first_login SELECT * FROM kept; DROP TABLE kept;",
                      "table first_login is not made as the plugin makes it"}),
    [](const ::testing::TestParamInfo<PlantedObject> &test) { return std::string(test.param.name); });
// clang-format on

// --- files beside the history -----------------------------------------------------------

struct PlantedCompanion {
  const char *name;
  const char *suffix;
  const char *kind;     // "fifo", "link", "directory"
  const char *message;  // after "login-history: <file><suffix>: "
};

class PlantedCompanionTest : public HistoryTest,
                             public ::testing::WithParamInterface<PlantedCompanion> {};

TEST_P(PlantedCompanionTest, EndsEveryCommandAtOnceWithAMessage) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  const Rows before = Everything();
  const std::string companion = Paths().database + GetParam().suffix;
  RemoveTree(companion);
  const std::string kind = GetParam().kind;
  int made = -1;
  if (kind == "fifo") made = mkfifo(companion.c_str(), 0600);
  if (kind == "link") made = symlink(Paths().database.c_str(), companion.c_str());
  if (kind == "directory") made = mkdir(companion.c_str(), 0700);
  ASSERT_EQ(made, 0) << companion;

  std::vector<std::vector<std::string>> commands = kReadCommands;
  commands.insert(commands.end(), kWriteCommands.begin(), kWriteCommands.end());
  commands.push_back({"check"});
  for (auto command : commands) {
    // timeout(1) ends a command that blocks, so that the test fails instead of hanging.
    command.insert(command.begin(), {"10", kProgram, "--file", Paths().database});
    const ProgramRun run = Run("/usr/bin/timeout", command);
    EXPECT_EQ(run.exit_status, 1) << command[4];
    EXPECT_EQ(run.out, "") << command[4];
    EXPECT_EQ(run.err, "login-history: " + companion + ": " + GetParam().message +
                           "; SQLite would open it beside the history, so login-history does "
                           "not\n")
        << command[4];
  }
  RemoveTree(companion);
  EXPECT_EQ(Everything(), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, PlantedCompanionTest,
    ::testing::Values(
        PlantedCompanion{"fifo_at_the_journal", "-journal", "fifo", "is a FIFO, not a regular file"},
        PlantedCompanion{"fifo_at_the_wal", "-wal", "fifo", "is a FIFO, not a regular file"},
        PlantedCompanion{"fifo_at_the_wal_index", "-shm", "fifo", "is a FIFO, not a regular file"},
        PlantedCompanion{"fifo_at_the_turns", "-turns", "fifo", "is a FIFO, not a regular file"},
        PlantedCompanion{"link_at_the_journal", "-journal", "link", "is a symbolic link"},
        PlantedCompanion{"directory_at_the_wal", "-wal", "directory",
                         "is a directory, not a regular file"}),
    [](const ::testing::TestParamInfo<PlantedCompanion> &test) {
      return std::string(test.param.name);
    });
// clang-format on

using OwnFilesTest = HistoryTest;

TEST_F(OwnFilesTest, ASecondLinkOrAnotherOwnerIsRefused) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  const std::string second = scratch_.Path() + "/second.sqlite";
  ASSERT_EQ(link(Paths().database.c_str(), second.c_str()), 0);
  const ProgramRun linked = History({"users"});
  EXPECT_EQ(linked.exit_status, 1);
  EXPECT_EQ(linked.err, "login-history: " + Paths().database +
                            ": has 2 hard links; login-history opens only a file with one name\n");
  ASSERT_EQ(unlink(second.c_str()), 0);

  // A journal of another user: the owner's rule, for root as for anyone.
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string journal = Paths().database + "-journal";
  ASSERT_EQ(chown(journal.c_str(), 65534, 65534), 0);
  const ProgramRun foreign = History({"users"});
  EXPECT_EQ(foreign.exit_status, 1);
  EXPECT_TRUE(Contains(foreign.err, journal + ": belongs to uid 65534, not to the history's owner"))
      << foreign.err;
  ASSERT_EQ(chown(journal.c_str(), 0, 0), 0);

  // Root works on the history of the user who owns it and its directory...
  const std::string directory = Paths().data_directory;
  for (const char *suffix : {"", "-journal", "-turns"})
    ASSERT_EQ(chown((Paths().database + suffix).c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(directory.c_str(), 65534, 65534), 0);
  const ProgramRun owners = History({"forget", "1001", "--all-sources"});
  EXPECT_EQ(owners.exit_status, 0) << owners.err;
  struct stat status {};
  ASSERT_EQ(stat(Paths().database.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  // ...and not where another user may have put it.
  ASSERT_EQ(chown(directory.c_str(), 0, 0), 0);
  const ProgramRun elsewhere = History({"users"});
  EXPECT_EQ(elsewhere.exit_status, 1);
  EXPECT_TRUE(Contains(elsewhere.err, "and its directory is not that user's alone"))
      << elsewhere.err;
  for (const char *suffix : {"", "-journal", "-turns"})
    ASSERT_EQ(chown((Paths().database + suffix).c_str(), 0, 0), 0);
}

}  // namespace
}  // namespace history_test
