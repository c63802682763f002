// users, show, export, check and prune on histories the plugin wrote, and the default
// file of a login-history built with the plugin's root.
#include <json/reader.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "history_test.h"

namespace history_test {
namespace {

using testing_ground::kFirst;
using testing_ground::kWindow;

using CommandsTest = HistoryTest;

std::vector<Json::Value> JsonLines(const std::string &text) {
  std::vector<Json::Value> values;
  for (const std::string &line : Lines(text)) values.push_back(ParseJson(line));
  return values;
}

// 1001: two sources, learning over; 1002: one source without a token, learning running.
class TwoUsersTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
    Login("1001", "198.51.100.7", "tk-beta-0002", kFirst + 100);
    Login("1002", "203.0.113.5", "", recent_);
  }
  const long recent_ = Now() - 86400;
};

TEST_F(TwoUsersTest, UsersGivesEachUsersWindowSourcesAndLastLogin) {
  const ProgramRun run = History({"users"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "UID\tFIRST LOGIN\tLEARNING\tSOURCES\tLAST LOGIN\tNAME");
  EXPECT_EQ(lines[1],
            "1001\t2023-11-14T22:13:20Z\tended 2023-11-28T22:13:20Z\t2\t2023-11-14T22:15:00Z\t" +
                NameCell(1001));
  EXPECT_TRUE(lines[2].rfind("1002\t", 0) == 0 && Contains(lines[2], "\tuntil ")) << lines[2];

  const auto users = JsonLines(History({"users", "--json"}).out);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["uid"].asInt64(), 1001);
  EXPECT_EQ(users[0]["learning"].asString(), "ended");
  EXPECT_EQ(users[0]["learning_until"].asInt64(), kFirst + kWindow);
  EXPECT_EQ(users[0]["sources"].asInt64(), 2);
  EXPECT_EQ(users[0]["last_login"].asInt64(), kFirst + 100);
  EXPECT_EQ(users[1]["learning"].asString(), "running");
  EXPECT_EQ(users[1]["learning_until"].asInt64(), recent_ + kWindow);
  EXPECT_EQ(users[1]["first_login"].asInt64(), recent_);
}

TEST_F(TwoUsersTest, ShowListsSourcesNewestFirstWithTokensMasked) {
  const ProgramRun run = History({"show", "1001"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto name = AccountName(1001);
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                "uid 1001" + (name ? " (" + *name + ")" : std::string()) +
                                    ": first login 2023-11-14T22:13:20Z, learning window ended "
                                    "2023-11-28T22:13:20Z, 2 sources, last login "
                                    "2023-11-14T22:15:00Z",
                                "ADDRESS\tCOUNTRY\tTOKEN\tLAST LOGIN\tID",
                                "198.51.100.7\tFR\ttk-b...[12]\t2023-11-14T22:15:00Z\t2",
                                "192.0.2.10\tDE\ttk-a...[13]\t2023-11-14T22:13:20Z\t1"}));
  EXPECT_FALSE(Contains(run.out, "tk-alpha-0001")) << run.out;

  const ProgramRun shown = History({"show", "--show-tokens", "1001"});
  EXPECT_TRUE(Contains(shown.out, "\ttk-alpha-0001\t")) << shown.out;

  const auto lines = JsonLines(History({"show", "1001", "--json"}).out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["first_login"].asInt64(), kFirst);
  EXPECT_EQ(lines[1]["id"].asInt64(), 2);
  EXPECT_EQ(lines[1]["ip"].asString(), "198.51.100.7");
  EXPECT_EQ(lines[1]["token"].asString(), "tk-b...[12]");
  EXPECT_EQ(lines[2]["last_login_utc"].asString(), "2023-11-14T22:13:20Z");
}

TEST_F(TwoUsersTest, ShowOfAUserWithoutTokenShowsADash) {
  const auto lines = Lines(History({"show", "1002"}).out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].rfind("203.0.113.5\tJP\t-\t", 0) == 0) << lines[2];
}

TEST_F(TwoUsersTest, ExportGivesEveryRowAsJsonLinesOrCsv) {
  const ProgramRun jsonl = History({"export"});
  ASSERT_EQ(jsonl.exit_status, 0) << jsonl.err;
  const auto rows = JsonLines(jsonl.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["uid"].asInt64(), 1001);
  EXPECT_EQ(rows[0]["country"].asString(), "DE");
  EXPECT_EQ(rows[2]["token"].asString(), "");
  EXPECT_EQ(rows[2]["last_login"].asInt64(), recent_);

  const ProgramRun csv = History({"export", "--format=csv", "--show-tokens"});
  ASSERT_EQ(csv.exit_status, 0) << csv.err;
  const auto lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "id,uid,ip,country,token,last_login,last_login_utc,name");
  EXPECT_EQ(lines[1], "1,1001,192.0.2.10,DE,tk-alpha-0001,1700000000,2023-11-14T22:13:20Z," +
                          AccountName(1001).value_or(""));
}

// The plugin takes times up to 2^63 - 1; a window that starts in its last 14 days ends
// past every time, which users gives as the exact second, never a wrapped negative one.
TEST_F(CommandsTest, UsersGivesTheWindowEndOfTheLatestTimesWithoutOverflow) {
  const long largest = 9223372036854775807;  // 2^63 - 1
  Login("1001", "192.0.2.10", "tk", largest);
  Login("1002", "192.0.2.11", "tk", largest - kWindow);
  const ProgramRun run = History({"users"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[1],
            "1001\t9223372036854775807\tuntil 9223372036855985407\t1\t9223372036854775807\t" +
                NameCell(1001));
  EXPECT_EQ(lines[2],
            "1002\t9223372036853566207\tuntil 9223372036854775807\t1\t9223372036853566207\t" +
                NameCell(1002));
  const auto users = JsonLines(History({"users", "--json"}).out);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["learning"].asString(), "running");
  EXPECT_EQ(users[0]["learning_until"].asUInt64(), 9223372036855985407u);
  EXPECT_EQ(users[0]["learning_until_utc"].asString(), "9223372036855985407");
  EXPECT_EQ(users[1]["learning_until"].asInt64(), largest);
  EXPECT_THAT(Lines(History({"show", "1001"}).out)[0],
              ::testing::HasSubstr("learning window runs until 9223372036855985407"));
}

TEST_F(CommandsTest, CsvQuotesFieldsThatNeedIt) {
  Login("1001", "192.0.2.10", "say \"hi\", ok", kFirst);
  const auto lines = Lines(History({"export", "--format", "csv", "--show-tokens"}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "1,1001,192.0.2.10,DE,\"say \"\"hi\"\", ok\",1700000000,2023-11-14T22:13:20Z," +
                AccountName(1001).value_or(""));
}

TEST_F(CommandsTest, ExportStreamsEveryRowOnceAcrossItsBatches) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  QueryHistory(
      Paths().database,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20005) "
      "INSERT INTO login (uid, ip, country, token, last_timestamp) "
      "SELECT 3000 + i % 7, '192.0.2.' || (i % 200), 'DE', 'tk-' || i, 1700000000 + i FROM n;");
  const ProgramRun run = History({"export"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 20006u);
  long previous = 0;
  for (const std::string &line : lines) {
    const long id = ParseJson(line)["id"].asInt64();
    ASSERT_EQ(id, previous + 1) << line;
    previous = id;
  }
}

// --- check -----------------------------------------------------------------------------

struct CheckCase {
  const char *name;
  const char *damage;  // SQL run on the plugin's file
  int exit_status;
  const char *line;  // a line check prints
};

class CheckTest : public HistoryTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, ReportsWhatDiffersFromThePluginsSchema) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  QueryHistory(Paths().database, GetParam().damage);
  const ProgramRun run = History({"check"});
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.out << run.err;
  const auto lines = Lines(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().line), lines.end()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckTest,
    ::testing::Values(
        CheckCase{"indexes_of_an_older_build",
                  "DROP INDEX IF EXISTS login_uid_token; DROP INDEX IF EXISTS login_uid_ip_token; "
                  "DROP INDEX IF EXISTS login_uid_country; PRAGMA user_version = 0;",
                  0,
                  "note: index login_uid_token on login(uid, token) is missing; the plugin adds it "
                  "on its next call"},
        CheckCase{
            "uid_index_dropped", "DROP INDEX login_uid;", 0,
            "note: index login_uid on login(uid) is missing; the file's user_version says its "
            "indexes are made, so the plugin does not add it: set PRAGMA user_version = 0 and "
            "its next call does"},
        CheckCase{"index_of_the_plugins_name_on_other_columns",
                  "DROP INDEX login_uid; CREATE INDEX login_uid ON login(ip);", 1,
                  "problem: index login_uid is on login(ip); the plugin's is on login(uid)"},
        CheckCase{"table_missing", "DROP TABLE first_login;", 1,
                  "problem: table first_login is missing"},
        CheckCase{
            "column_changed",
            "DROP TABLE first_login; CREATE TABLE first_login(uid INTEGER PRIMARY KEY, timestamp "
            "TEXT);",
            1,
            "problem: table first_login has columns (uid INTEGER PRIMARY KEY, timestamp TEXT); the "
            "plugin's are (uid INTEGER PRIMARY KEY, timestamp INTEGER NOT NULL)"},
        CheckCase{"trigger_added", "CREATE TRIGGER keep AFTER DELETE ON login BEGIN SELECT 1; END;",
                  1, "problem: the file also holds trigger keep, which the plugin does not make"},
        CheckCase{"value_that_is_no_number",
                  "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES ('alice', "
                  "'192.0.2.1', '', '', 'soon');",
                  0,
                  "note: 1 source rows hold a uid or last login that is not a number (from events "
                  "that gave no number)"}),
    [](const ::testing::TestParamInfo<CheckCase> &test) { return std::string(test.param.name); });

TEST_F(CommandsTest, CheckOfTheFileThePluginWroteIsSound) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  const ProgramRun run = History({"check"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(
                Paths().database + ": sound: integrity ok, tables as the plugin makes them", 0),
            0u)
      << run.out;
  for (const std::string &line : lines)
    EXPECT_EQ(line.rfind("problem:", 0), std::string::npos) << line;

  const auto json = JsonLines(History({"check", "--json"}).out);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back()["problems"].asInt(), 0);
  EXPECT_EQ(json.back()["file"].asString(), Paths().database);
}

TEST_F(CommandsTest, CheckFailsOnADamagedFile) {
  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  QueryHistory(
      Paths().database,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO login (uid, ip, country, token, last_timestamp) "
      "SELECT 3000 + i % 7, '192.0.2.' || (i % 200), 'DE', 'tk-' || i, 1700000000 + i FROM n;");
  const auto size = std::filesystem::file_size(Paths().database);
  ASSERT_GT(size, 3 * 4096u);
  {
    std::fstream file(Paths().database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    const std::string garbage(4096, '\x55');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const ProgramRun run = History({"check"});
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "problem: integrity: ") || Contains(run.err, "damaged"))
      << run.out << run.err;
}

// --- prune -----------------------------------------------------------------------------

TEST_F(CommandsTest, PruneDeletesSourcesNotSeenForTheDaysGivenAndKeepsFirstLogins) {
  const long now = Now();
  Login("1001", "192.0.2.10", "old", now - 100 * 86400);
  Login("1001", "198.51.100.7", "recent", now - 86400);
  Login("1002", "203.0.113.5", "old-too", now - 40 * 86400);
  const Rows before = Everything();

  const ProgramRun dry = History({"prune", "--not-seen-for", "30", "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "would delete 2 sources of 2 users whose last login is before "))
      << dry.out;
  EXPECT_TRUE(Contains(dry.out,
                       "; 1 user keeps no source; first logins stay. Nothing changed (--dry-run)."))
      << dry.out;
  EXPECT_EQ(Everything(), before);

  const ProgramRun run = History({"prune", "--not-seen-for=30"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "deleted 2 sources of 2 users")) << run.out;
  EXPECT_EQ(LoginRows(),
            (Rows{{"1001", "198.51.100.7", "FR", "recent", std::to_string(now - 86400)}}));
  EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", std::to_string(now - 100 * 86400)},
                                    {"1002", std::to_string(now - 40 * 86400)}}));
}

TEST_F(CommandsTest, PruneBeforeADateKeepsALoginAtThatVerySecond) {
  Login("1001", "192.0.2.10", "first", kFirst);
  Login("1001", "198.51.100.7", "next-day", kFirst + 86400);
  const ProgramRun run = History({"prune", "--before", "2023-11-15T22:13:20Z"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{"deleted 1 source of 1 user whose last login is before "
                                      "2023-11-15T22:13:20Z; first logins stay."}));
  EXPECT_EQ(LoginRows(),
            (Rows{{"1001", "198.51.100.7", "FR", "next-day", std::to_string(kFirst + 86400)}}));
}

// Many batches, with rows that stay between the ones that go: each batch goes on after the
// last id the one before deleted, and every old row goes, however the two lie.
TEST_F(CommandsTest, PruneInManyBatchesDeletesEveryOldRowAndNoOther) {
  Login("1001", "192.0.2.10", "first", kFirst + 500000);
  QueryHistory(Paths().database,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
               "INSERT INTO login (uid, ip, country, token, last_timestamp) "
               "SELECT 3000 + i % 7, '192.0.2.' || (i % 200), 'DE', 'tk-' || i, "
               "CASE WHEN i % 3 = 0 THEN 1700900000 ELSE 1600000000 + i END FROM n;");
  const ProgramRun run = History({"prune", "--before", "2023-11-15"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{"deleted 20000 sources of 7 users whose last login is before "
                                      "2023-11-15T00:00:00Z; first logins stay."}));
  EXPECT_EQ(Query("SELECT count(*), min(last_timestamp) FROM login;"),
            (Rows{{"10001", std::to_string(kFirst + 500000)}}));
}

// --- the default file, --help, --version -------------------------------------------------

TEST_F(CommandsTest, ABuildWithThePluginsRootReadsThePluginsFileByDefault) {
  const std::string rooted = LOGIN_HISTORY_ROOTED_PROGRAM;
  const ProgramRun missing = Run(rooted, {"users"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "login-history: " + Paths().database +
                             ": no such file (login-history never creates it)\n");
  EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));

  Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
  const ProgramRun run = Run(rooted, {"users"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "\n1001\t")) << run.out;
  EXPECT_TRUE(Contains(Run(rooted, {"--help"}).out, "(default: " + Paths().database + ")"));
}

TEST_F(CommandsTest, HelpAndVersion) {
  const ProgramRun version = Run(kProgram, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out,
            std::string("login-history (abnormal_login) ") + PROJECT_VERSION_TEXT + "\n");
  const ProgramRun help = Run(kProgram, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: login-history [OPTION]... COMMAND [USER]\n", 0), 0u);
  for (const char *part :
       {"\nCommands:\n", "\nOptions:\n", "\nExit status:\n", "--restart-learning"}) {
    EXPECT_TRUE(Contains(help.out, part)) << part;
  }
}

// help2man makes the manual page from --help, and a terminal is 80 columns wide: every
// line fits in 79, but for the line of the default file, whose length is the build's.
TEST_F(CommandsTest, EveryHelpLineFitsInSeventyNineColumns) {
  const ProgramRun help = Run(kProgram, {"--help"});
  ASSERT_EQ(help.exit_status, 0);
  std::istringstream lines(help.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    if (line.rfind("(default: /", 0) == 0) continue;
    EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_GT(count, 50);
}

}  // namespace
}  // namespace history_test
