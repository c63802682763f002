// Bad input to login-history: a clear message on standard error, exit status 1 or 2,
// nothing on standard output and nothing changed in the file.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "history_test.h"

namespace history_test {
namespace {

using testing_ground::kFirst;

struct BadInput {
  const char *name;
  std::vector<std::string> arguments;
  int exit_status;
  const char *message;  // the first line of standard error, after "login-history: "
};

class BadInputTest : public HistoryTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    Login("1001", "192.0.2.10", "token-aaaa", kFirst);
    Login("1001", "198.51.100.7", "token-bbbb", kFirst + 10);
  }
};

TEST_P(BadInputTest, IsRefusedWithAMessageAndChangesNothing) {
  const Rows before = Everything();
  const ProgramRun run = History(GetParam().arguments);
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.err;
  const auto err = Lines(run.err);
  ASSERT_FALSE(err.empty());
  std::string message = GetParam().message;
  if (message.rfind("{file}", 0) == 0) message.replace(0, 6, Paths().database);
  EXPECT_EQ(err[0], "login-history: " + message);
  if (GetParam().exit_status == 2) {
    EXPECT_EQ(err.back(), "Try 'login-history --help' for more information.");
  }
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Everything(), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, BadInputTest,
    ::testing::Values(
        BadInput{
            "no_command", {}, 2, "no command given (users, show, export, check, forget or prune)"},
        BadInput{"unknown_command", {"purge"}, 2, "unknown command 'purge'"},
        BadInput{"name_of_no_account",
                 {"show", "no-such-account-x7"},
                 1,
                 "no account is named 'no-such-account-x7' in the passwd database (a user without "
                 "one is given by uid)"},
        BadInput{"name_of_no_account_forgotten",
                 {"forget", "no-such-account-x7", "--all-sources"},
                 1,
                 "no account is named 'no-such-account-x7' in the passwd database (a user without "
                 "one is given by uid)"},
        BadInput{
            "account_without_history", {"show", "root"}, 1, "{file}: no user with uid 0 (root)"},
        BadInput{"uid_with_sign",
                 {"forget", "+1001", "--all-sources"},
                 2,
                 "'+1001' is neither a uid (decimal digits) nor a user name"},
        BadInput{"name_with_colon",
                 {"show", "root:x"},
                 2,
                 "'root:x' is neither a uid (decimal digits) nor a user name"},
        BadInput{"name_with_control_byte",
                 {"show", "ro\x1bot"},
                 2,
                 "'ro\\x1bot' is neither a uid (decimal digits) nor a user name"},
        BadInput{
            "name_empty", {"show", ""}, 2, "'' is neither a uid (decimal digits) nor a user name"},
        BadInput{"uid_too_large",
                 {"show", "99999999999999999999"},
                 2,
                 "the uid '99999999999999999999' is too large (at most 9223372036854775807)"},
        BadInput{"uid_missing", {"show"}, 2, "show needs a uid or a user name"},
        BadInput{"local_time_of_another_command",
                 {"prune", "--local-time", "--not-seen-for", "3"},
                 2,
                 "--local-time does not go with prune"},
        BadInput{"extra_argument", {"show", "1001", "1002"}, 2, "unexpected argument '1002'"},
        BadInput{"option_of_another_command",
                 {"users", "--dry-run"},
                 2,
                 "--dry-run does not go with users"},
        BadInput{"forget_without_selector",
                 {"forget", "1001"},
                 2,
                 "forget needs one of --source ID, --ip ADDRESS, --token TOKEN and --all-sources"},
        BadInput{"forget_with_two_selectors",
                 {"forget", "1001", "--ip", "192.0.2.10", "--all-sources"},
                 2,
                 "give one of --source, --ip, --token and --all-sources"},
        BadInput{"source_not_decimal",
                 {"forget", "1001", "--source", "2x"},
                 2,
                 "the source id '2x' is not a decimal number"},
        BadInput{"prune_without_time",
                 {"prune"},
                 2,
                 "prune needs one of --not-seen-for DAYS and --before DATE"},
        BadInput{"prune_with_both",
                 {"prune", "--not-seen-for", "3", "--before", "2024-01-01"},
                 2,
                 "prune needs one of --not-seen-for DAYS and --before DATE"},
        BadInput{"days_zero",
                 {"prune", "--not-seen-for", "0"},
                 2,
                 "--not-seen-for takes a whole number of days from 1 to 1000000, not '0'"},
        BadInput{"days_fraction",
                 {"prune", "--not-seen-for", "1.5"},
                 2,
                 "--not-seen-for takes a whole number of days from 1 to 1000000, not '1.5'"},
        BadInput{"date_no_such_day",
                 {"prune", "--before", "2024-02-30"},
                 2,
                 "--before takes a UTC date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not '2024-02-30'"},
        BadInput{"date_words",
                 {"prune", "--before", "yesterday"},
                 2,
                 "--before takes a UTC date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not 'yesterday'"},
        BadInput{"date_with_offset",
                 {"prune", "--before", "2024-01-01T00:00:00+02:00"},
                 2,
                 "--before takes a UTC date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not "
                 "'2024-01-01T00:00:00+02:00'"},
        BadInput{"unknown_format",
                 {"export", "--format", "xml"},
                 2,
                 "unknown format 'xml' (jsonl or csv)"},
        BadInput{"unknown_uid_shown", {"show", "4242"}, 1, "{file}: no user with uid 4242"},
        BadInput{"unknown_uid_forgotten",
                 {"forget", "4242", "--all-sources"},
                 1,
                 "{file}: no user with uid 4242"},
        BadInput{"source_of_another_user",
                 {"forget", "1001", "--source", "99"},
                 1,
                 "{file}: uid 1001 has no source with id 99; nothing changed"},
        BadInput{"address_not_known",
                 {"forget", "1001", "--ip", "203.0.113.99", "--restart-learning"},
                 1,
                 "{file}: uid 1001 has no source from address 203.0.113.99; nothing changed"},
        BadInput{"token_not_known",
                 {"forget", "1001", "--token", "secret-value"},
                 1,
                 "{file}: uid 1001 has no source with the token given; nothing changed"}),
    [](const ::testing::TestParamInfo<BadInput> &test) { return std::string(test.param.name); });

// Files that are not the plugin's history, each tried with a read and a write command.
class BadFileTest : public HistoryTest {
 protected:
  void ExpectRefused(const std::string &path, const std::string &message) {
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"users"},
          std::vector<std::string>{"forget", "1001", "--all-sources"},
          std::vector<std::string>{"prune", "--not-seen-for", "1"}}) {
      std::vector<std::string> arguments{"--file", path};
      arguments.insert(arguments.end(), command.begin(), command.end());
      const ProgramRun run = Run(kProgram, arguments);
      EXPECT_EQ(run.exit_status, 1) << command[0];
      EXPECT_EQ(run.err, "login-history: " + path + ": " + message + "\n") << command[0];
      EXPECT_EQ(run.out, "") << command[0];
    }
  }
};

TEST_F(BadFileTest, MissingFileIsNeverCreated) {
  const std::string path = scratch_.Path() + "/login.sqlite";
  ExpectRefused(path, "no such file (login-history never creates it)");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BadFileTest, FileThatIsNotAnSqliteDatabase) {
  const std::string path = scratch_.WriteFile("notes.txt", "uid,ip\n1001,192.0.2.10\n");
  ExpectRefused(path, "not an SQLite database");
  EXPECT_EQ(std::filesystem::file_size(path), 23u);
}

TEST_F(BadFileTest, SqliteDatabaseWithoutThePluginsTables) {
  const std::string path = scratch_.Path() + "/other.sqlite";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE login(id INTEGER PRIMARY KEY, who TEXT);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ExpectRefused(
      path,
      "not the plugin's login history: table login has columns (id INTEGER PRIMARY KEY, who "
      "TEXT); the plugin's are (id INTEGER PRIMARY KEY, uid INTEGER NOT NULL, ip TEXT NOT NULL, "
      "country TEXT, token TEXT, last_timestamp INTEGER NOT NULL); table first_login is missing");
}

TEST_F(BadFileTest, SymbolicLinkAndDirectory) {
  Login("1001", "192.0.2.10", "token-aaaa", kFirst);
  const std::string link = scratch_.Path() + "/link.sqlite";
  ASSERT_EQ(symlink(Paths().database.c_str(), link.c_str()), 0);
  const Rows before = Everything();
  ExpectRefused(link, "is a symbolic link; name the file itself");
  EXPECT_EQ(Everything(), before);
  ExpectRefused(scratch_.Path(), "not a regular file");

  // A link among the directories above the file is no reason to refuse it.
  const std::string directory = scratch_.Path() + "/data";
  ASSERT_EQ(symlink(Paths().data_directory.c_str(), directory.c_str()), 0);
  const ProgramRun through =
      Run(kProgram, {"--file", directory + "/login.sqlite", "forget", "1001", "--all-sources"});
  EXPECT_EQ(through.exit_status, 0) << through.err;
  EXPECT_EQ(LoginRows(), Rows{});
}

}  // namespace
}  // namespace history_test
