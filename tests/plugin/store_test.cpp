// The login history: what setup, first-login tracking and the recorder leave in the file,
// and how each failing step ends the call.
#include <cerrno>
#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using StoreTest = PluginTest;

// Six logins of one user from one address carry three token values: t1, t2 and none. Uid, address
// and token together identify a source, so three rows remain. A repeat overwrites last_timestamp
// with the event's own time, even an earlier one: the t1 row goes from kFirst to +100, then back
// to +50.
TEST_F(StoreTest, FirstLoginIsWrittenOnceAndSourcesAreRefreshed) {
  ASSERT_TRUE(Analyze(MakeEvent({field::ip = "192.0.2.10", field::token = "t1"})));
  ASSERT_TRUE(Analyze(MakeEvent(
      {field::unixtime = Time(kFirst + 100), field::ip = "192.0.2.10", field::token = "t1"})));
  ASSERT_TRUE(Analyze(MakeEvent(
      {field::unixtime = Time(kFirst + 50), field::ip = "192.0.2.10", field::token = "t1"})));
  ASSERT_TRUE(Analyze(MakeEvent(
      {field::unixtime = Time(kFirst + 200), field::ip = "192.0.2.10", field::token = "t2"})));
  // A login without a token is a source of its own, stored with an empty token. The second one, at
  // +400, refreshes that row instead of adding another.
  ASSERT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 300), field::ip = "192.0.2.10"})));
  ASSERT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 400), field::ip = "192.0.2.10"})));

  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
  EXPECT_THAT(
      LoginRows(),
      ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "t1", Time(kFirst + 50)),  // moved back
                  ElementsAre("1001", "192.0.2.10", "DE", "t2", Time(kFirst + 200)),
                  ElementsAre("1001", "192.0.2.10", "DE", "", Time(kFirst + 400))));
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

// The recorder's update sets last_timestamp and leaves the country alone, so a row inserted as FR
// stays FR when a later lookup finds no country.
TEST_F(StoreTest, ARowKeepsTheCountryItWasInsertedWith) {
  ASSERT_TRUE(Analyze(MakeEvent({field::ip = "198.51.100.8"})));
  RemoveTree(Paths().geoip_v4);  // the same address now resolves to no country
  ASSERT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 9), field::ip = "198.51.100.8"})));
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "198.51.100.8", "FR", "", Time(kFirst + 9))));
  // The failed lookup costs one log line, not the login: the call still returned true. The first
  // login logged nothing, as the GeoIP file was still there.
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("64 Fail to open geoip library")));
}

TEST_F(StoreTest, FileAndSchemaAreMadeOnceAndKeptAfterwards) {
  ASSERT_TRUE(Analyze(MakeEvent({})));
  namespace fs = std::filesystem;
  // Masking with perms::all drops the set-id and sticky bits. What is left is 0755 for the
  // directory and, below, 0600 for the database.
  EXPECT_EQ(fs::status(Paths().data_directory).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(fs::status(Paths().database).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // SQLite reserves names starting with sqlite_ for its own objects, so they are filtered out.
  // Sorting by name fixes the order of the rows compared.
  EXPECT_EQ(
      Query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;"),
      (Rows{{"table", "first_login"},
            {"table", "login"},
            {"index", "login_uid"},
            {"index", "login_uid_country"},
            {"index", "login_uid_ip_token"},
            {"index", "login_uid_token"}}));
  // Three more users, each with an address of their own, take setup over the finished file again.
  // With the login of uid 1001 that makes four rows in each table.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(Analyze(
        MakeEvent({field::uid = std::to_string(i), field::ip = "203.0.113." + std::to_string(i)})));
  }
  EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"4"}}));
  EXPECT_EQ(Query("SELECT count(*) FROM first_login;"), (Rows{{"4"}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

// Rows already in the file must survive setup: the first login stays at 1600000000 although the
// event comes at 1700000000, and the login row changes only its time. The learning window ended at
// 1601209600, so the event is judged, and its address and token are both on record.
TEST_F(StoreTest, AnExistingHistoryKeepsItsRowsAndGainsTheIndexes) {
  CreateOlderHistory(Paths().data_directory, Paths().database);
  QueryHistory(Paths().database,
               "INSERT INTO first_login VALUES (1001, 1600000000);"
               "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES "
               "(1001, '198.51.100.1', 'FR', 'old', 1600000001);");
  ASSERT_TRUE(Analyze(MakeEvent({field::ip = "198.51.100.1", field::token = "old"})));
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", "1600000000")));
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "198.51.100.1", "FR", "old", Time(kFirst))));
  EXPECT_EQ(
      Query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'login_uid%';"),
      (Rows{{"4"}}));
}

// The key of first_login refuses a text uid, while the login table takes it as it is. Since no
// first login is ever kept, the next event tries the insert again and fails the same way. The
// second pass refreshes the login row of the first, so one row is expected, not two.
TEST_F(StoreTest, UidThatIsNotANumberFailsEveryEventButIsRecorded) {
  const std::string insert =
      "INSERT INTO first_login (uid, timestamp) VALUES ('u-17', '" + Time(kFirst) + "');";
  for (int i = 0; i < 2; ++i) {
    ClearLog();
    EXPECT_FALSE(Analyze(MakeEvent({field::uid = "u-17"})));
    EXPECT_THAT(CapturedLog(), ElementsAre(Err("393 Fail to execute database [" + insert + "]")));
  }
  EXPECT_THAT(FirstLoginRows(), IsEmpty());
  EXPECT_THAT(LoginRows(), ElementsAre(ElementsAre("u-17", "192.0.2.10", "DE", "", Time(kFirst))));
}

// An empty stored time is treated like a missing first login, so the insert is tried and collides
// with the row that already holds key 1001. The call ends false, yet the login is recorded.
TEST_F(StoreTest, StoredEmptyFirstLoginFailsOnTheKey) {
  // Another user's login makes the file and its tables, so that the row for 1001 can be put in by
  // hand before that user's first event.
  ASSERT_TRUE(Analyze(MakeEvent({field::uid = "5"})));
  QueryHistory(Paths().database, "INSERT INTO first_login VALUES (1001, '');");
  EXPECT_FALSE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err("393 Fail to execute database [INSERT INTO first_login (uid, "
                              "timestamp) VALUES ('1001', '" +
                              Time(kFirst) + "');]")));
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE uid = 1001;"), (Rows{{"1"}}));
}

// ---- Failing steps --------------------------------------------------------------------

struct SetupFailure {
  const char *name;
  void (*plan)();
  // A function instead of a string, because the text depends on Paths(), which is then read while
  // the test runs and not when the table is built.
  std::string (*line)();  // the one line expected
  // 0 where the call ends before a connection exists (directory, touch, connect), 1 where a
  // statement fails on an open one.
  size_t closes;          // a connection that was opened is closed
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const SetupFailure &failure, std::ostream *out) { *out << failure.name; }

class SetupFailureTest : public PluginTest, public ::testing::WithParamInterface<SetupFailure> {};

// A setup failure ends the call before anything is recorded, unlike the later stages below. The
// caller's result must stay untouched, which the preset "kept" shows.
TEST_P(SetupFailureTest, EndsTheCallWithItsLineAndRecordsNothing) {
  GetParam().plan();
  Json::Value result("kept");
  EXPECT_FALSE(Analyze(MakeEvent({}), result));
  EXPECT_EQ(result, Json::Value("kept"));
  EXPECT_THAT(CapturedLog(), ElementsAre(Err(GetParam().line())));
  EXPECT_EQ(faults::Calls("KEPADBClose"), GetParam().closes);
  faults::Reset();
  // A file that was touched but never written is empty and has no login table to count in, so the
  // query runs only once there is some content.
  if (std::filesystem::exists(Paths().database) &&
      std::filesystem::file_size(Paths().database) > 0) {
    EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"0"}}));
  }
}

const SetupFailure kSetupFailures[] = {
    {"Directory", [] { faults::FailMkdir(EACCES); },
     [] { return "224 Fail to create [" + Paths().data_directory + "], errno=Permission denied"; },
     0},
    {"Touch", [] { faults::FailTouch(); },
     [] { return "229 Fail to touch [" + Paths().database + "]"; }, 0},
    {"Connect", [] { faults::FailConnect(); },
     [] { return "234 Fail to connect database [" + Paths().database + "]"; }, 0},
    {"LoginTable", [] { faults::FailExecuteOf("CREATE TABLE IF NOT EXISTS login("); },
     [] { return "393 Fail to execute database [" + std::string(kLoginTableStatement) + "]"; }, 1},
    {"FirstLoginTable", [] { faults::FailExecuteOf("CREATE TABLE IF NOT EXISTS first_login("); },
     [] { return "393 Fail to execute database [" + std::string(kFirstLoginTableStatement) + "]"; },
     1},
    {"Index", [] { faults::FailExecuteOf("CREATE INDEX"); },
     [] {
       // The plan matches text shared by the index statements. The line names login_uid, the first
       // one tried, and being the only line it shows that setup stops there.
       return std::string(
           "393 Fail to execute database [CREATE INDEX IF NOT EXISTS login_uid ON login(uid);]");
     },
     1},
};

// The generator turns the case name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Store, SetupFailureTest, ::testing::ValuesIn(kSetupFailures),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// EEXIST from mkdir counts as success, unlike the EACCES of the Directory case above, and setup
// goes on to the database.
TEST_F(StoreTest, ExistingDirectoryIsNoFailure) {
  faults::FailMkdir(EEXIST);
  std::filesystem::create_directories(Paths().data_directory);
  EXPECT_TRUE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

struct StageFailure {
  const char *name;
  void (*plan)();
  // Empty where the failing step logs nothing of its own; the test then still compares the whole
  // log, so an unexpected line fails it.
  std::vector<std::string> lines;  // after "abnormal_login:"
};

void PrintTo(const StageFailure &failure, std::ostream *out) { *out << failure.name; }

class FirstLoginFailureTest : public PluginTest,
                              public ::testing::WithParamInterface<StageFailure> {};

// The second event comes at the first second after the window, from a new country and without a
// token, so it passes both the first-login read and the known-source query. A fault in either
// makes the call false, but the recorder still runs and adds the row.
TEST_P(FirstLoginFailureTest, EndsFalseButTheLoginIsRecorded) {
  // This must come before the plan: without a stored first login the next event would insert one
  // and never reach the rules.
  ASSERT_TRUE(Analyze(MakeEvent({})));  // the user has a first login
  ClearLog();
  GetParam().plan();
  EXPECT_FALSE(
      Analyze(MakeEvent({field::unixtime = Time(kFirst + kWindow), field::ip = "198.51.100.1"})));
  std::vector<LogLine> expected;
  for (const std::string &line : GetParam().lines) expected.push_back(Err(line));
  EXPECT_EQ(CapturedLog(), expected);
  faults::Reset();
  EXPECT_EQ(Query("SELECT count(*) FROM login WHERE ip = '198.51.100.1';"), (Rows{{"1"}}));
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
}

// The first five cases break the read of the stored first login, the KnownSource ones the rules'
// query. Faults are picked by a piece of the SQL text, so the recorder's own statements are not
// hit. That query asks by country because the event has no token.
const StageFailure kFirstLoginFailures[] = {
    {"Select",
     [] { faults::FailExecuteOf("FROM first_login WHERE"); },
     {"393 Fail to execute database [SELECT timestamp FROM first_login WHERE uid = '1001' limit "
      "1;]"}},
    {"Escape", [] { faults::NullEscapeOf("FROM first_login WHERE"); }, {}},
    {"NullResult", [] { faults::NullResultOf("FROM first_login WHERE"); }, {}},
    {"FetchRow",
     [] { faults::FailFetchRowOf("FROM first_login WHERE"); },
     {"269 Fail to fetch row"}},
    {"FetchField", [] { faults::NullFieldOf("timestamp"); }, {}},
    {"KnownSourceQuery",
     [] { faults::FailExecuteOf("SELECT * FROM login"); },
     {"393 Fail to execute database [SELECT * FROM login WHERE uid = '1001' AND country = 'FR' "
      "limit 1;]"}},
    {"KnownSourceEscape", [] { faults::NullEscapeOf("SELECT * FROM login"); }, {}},
    {"KnownSourceNullResult", [] { faults::NullResultOf("SELECT * FROM login"); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Store, FirstLoginFailureTest, ::testing::ValuesIn(kFirstLoginFailures),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// The user is left without a first login although the login row exists, so the user's next event
// would try the insert again.
TEST_F(StoreTest, FailedFirstLoginInsertIsLoggedAndTheLoginRecorded) {
  faults::FailExecuteOf("INSERT INTO first_login");
  EXPECT_FALSE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err("393 Fail to execute database [INSERT INTO first_login (uid, "
                              "timestamp) VALUES ('1001', '" +
                              Time(kFirst) + "');]")));
  faults::Reset();
  EXPECT_THAT(FirstLoginRows(), IsEmpty());
  EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"1"}}));
}

// ---- The recorder's own failures ----------------------------------------------------------

class RecorderFailureTest : public PluginTest,
                            public ::testing::WithParamInterface<StageFailure> {};

TEST_P(RecorderFailureTest, IsLoggedAndLeavesTheReturnValue) {
  // With the source on record the recorder looks up the row's id and updates it; a new source
  // would take the insert path, tested separately below.
  ASSERT_TRUE(Analyze(MakeEvent({field::token = "s3cret'x"})));  // the source is known
  ClearLog();
  GetParam().plan();
  Json::Value result("kept");
  EXPECT_TRUE(
      Analyze(MakeEvent({field::unixtime = Time(kFirst + 7), field::token = "s3cret'x"}), result));
  EXPECT_EQ(result, Json::Value("kept"));
  std::vector<LogLine> expected;
  for (const std::string &line : GetParam().lines) expected.push_back(Err(line));
  expected.push_back(Err("481 Fail to set record to database."));
  EXPECT_EQ(CapturedLog(), expected);
  faults::Reset();
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "s3cret'x", Time(kFirst))));
}

// The lookup carries the token, so its logged text is masked. The update finds the row by id,
// which is 1 for the first row of a new file, and has nothing to mask.
const StageFailure kRecorderFailures[] = {
    {"Select",
     [] { faults::FailExecuteOf("SELECT id FROM login"); },
     {"393 Fail to execute database [SELECT id FROM login WHERE uid = '1001' AND ip = '192.0.2.10' "
      "AND token = '********' limit 1;]"}},
    {"Update",
     [] { faults::FailExecuteOf("UPDATE login"); },
     {"393 Fail to execute database [UPDATE login SET last_timestamp = '" + Time(kFirst + 7) +
      "' WHERE id = '1';]"}},
    {"Escape", [] { faults::NullEscapeOf("SELECT id FROM login"); }, {}},
    {"NullResult", [] { faults::NullResultOf("SELECT id FROM login"); }, {}},
    {"FetchRow", [] { faults::FailFetchRowOf("SELECT id FROM login"); }, {"356 Fail to fetch row"}},
    {"FetchField", [] { faults::NullFieldOf("id"); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Store, RecorderFailureTest, ::testing::ValuesIn(kRecorderFailures),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// The planned text does not match "INSERT INTO first_login", so the first login is stored and the
// call returns true; just the login row is missing. The log shows the other values in full but not
// the token.
TEST_F(StoreTest, FailedInsertOfANewSourceMasksTheToken) {
  faults::FailExecuteOf("INSERT INTO login");
  EXPECT_TRUE(Analyze(MakeEvent({field::token = "s3cret'x"})));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err("393 Fail to execute database [INSERT INTO login (uid, ip, country, "
                              "token, last_timestamp) VALUES ('1001', '192.0.2.10', 'DE', "
                              "'********', '" +
                              Time(kFirst) + "');]"),
                          Err("481 Fail to set record to database.")));
  faults::Reset();
  EXPECT_THAT(LoginRows(), IsEmpty());
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
}

// An event with a token is looked up by address or by token, in two selects joined by UNION ALL,
// and without the country. The mask has a fixed width: the five characters of this token and the
// eight of "s3cret'x" both appear as eight stars.
TEST_F(StoreTest, KnownSourceQueryFailureMasksTheToken) {
  ASSERT_TRUE(Analyze(MakeEvent({})));
  ClearLog();
  faults::FailExecuteOf("SELECT * FROM login");
  EXPECT_FALSE(
      Analyze(MakeEvent({field::unixtime = Time(kFirst + kWindow), field::token = "pa'ss"})));
  EXPECT_THAT(
      CapturedLog(),
      ElementsAre(Err("393 Fail to execute database [SELECT * FROM login WHERE uid = '1001' "
                      "AND ip = '192.0.2.10' UNION ALL SELECT * FROM login WHERE uid = '1001' "
                      "AND token = '********' limit 1;]")));
}

// ---- Values that try to change the SQL ------------------------------------------------------

TEST_F(StoreTest, HostileValuesAreStoredByteForByte) {
  const std::string hostile[] = {"'",
                                 "''",
                                 "@KEPA:VAR",
                                 "'@KEPA:VAR'",
                                 "'; DROP TABLE login; --",
                                 "x'); DELETE FROM first_login; --",
                                 "\"quoted\" \\ back"};
  // Stepped before each use, so the seven values are stored at kFirst + 1 to kFirst + 7 and the
  // odd uid at kFirst + 8.
  long when = kFirst;
  for (const std::string &value : hostile) {
    // Of the fields set here, the token is what tells the sources apart, so each value gives a row
    // of its own. None of the relay values is exactly YES.
    ASSERT_TRUE(Analyze(MakeEvent({field::user = value, field::unixtime = Time(++when),
                                   field::token = value, field::user_agent = value,
                                   field::protocol = value, field::is_relaypath = value})))
        << value;
  }
  // A user id that tries the same is refused as a user id, but stored as it is.
  EXPECT_FALSE(Analyze(
      MakeEvent({field::uid = "1'); DROP TABLE first_login; --", field::unixtime = Time(++when)})));

  // The expected rows are rebuilt by restarting the clock and stepping it as above; both loops
  // must advance it alike.
  Rows expected;
  when = kFirst;
  for (const std::string &value : hostile) {
    expected.push_back({"1001", "192.0.2.10", "DE", value, Time(++when)});
  }
  expected.push_back({"1'); DROP TABLE first_login; --", "192.0.2.10", "DE", "", Time(++when)});
  EXPECT_EQ(LoginRows(), expected);
  // One row, from the first event: the refused uid left none, and the DELETE and DROP texts were
  // not run as SQL.
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst + 1))));
  // The same two tables and four indexes that setup makes, so no value dropped or added an object.
  EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;"),
            (Rows{{"first_login"},
                  {"login"},
                  {"login_uid"},
                  {"login_uid_country"},
                  {"login_uid_ip_token"},
                  {"login_uid_token"}}));
}

}  // namespace
}  // namespace testing_ground
