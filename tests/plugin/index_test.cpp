// The indexes of the history: every statement the plugin runs on table login or
// first_login is an index search, a file of an older schema gains the indexes and keeps
// its rows and decisions, and a file whose indexes were dropped still works.
#include <algorithm>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using IndexTest = PluginTest;

constexpr long kLate = kFirst + kWindow;

constexpr char kNewIndexes[] =
    "SELECT name FROM sqlite_master WHERE type = 'index' AND name IN ('login_uid_ip_token', "
    "'login_uid_token', 'login_uid_country') ORDER BY name;";
const Rows kAllNewIndexes{{"login_uid_country"}, {"login_uid_ip_token"}, {"login_uid_token"}};

constexpr char kDropNewIndexes[] =
    "DROP INDEX login_uid_ip_token; DROP INDEX login_uid_token; DROP INDEX login_uid_country;";

// The events of every path through the store: first logins with and without a token, a
// known address, a known token from a new address, a known country, a new source, an
// unknown country, the same source again.
void AnalyzeEveryPath() {
  const EventFields events[] = {
      {field::ip = "192.0.2.10", field::token = "t0"},
      {field::uid = "2002", field::ip = "198.51.100.1"},
      {field::unixtime = Time(kLate), field::ip = "192.0.2.10", field::token = "t1"},
      {field::unixtime = Time(kLate), field::ip = "198.51.100.7", field::token = "t0"},
      {field::uid = "2002", field::unixtime = Time(kLate), field::ip = "198.51.100.2"},
      {field::unixtime = Time(kLate), field::ip = "203.0.113.9", field::token = "t2"},
      {field::uid = "2002", field::unixtime = Time(kLate), field::ip = "192.0.2.3"},
      {field::unixtime = Time(kLate + 1), field::ip = "203.0.113.9", field::token = "t2"},
  };
  for (const EventFields &event : events) {
    Json::Value result;
    ASSERT_TRUE(LoadedAnalyze()(MakeEvent(event), result)) << event.ip;
  }
}

// Which statements must search which index. A statement's plan may name several (one per
// arm of a compound select); each named one must appear, and no step may scan a table.
struct PlannedStatement {
  const char *starts_with;
  std::vector<std::string> indexes;
};

const PlannedStatement kPlannedStatements[] = {
    {"SELECT timestamp FROM first_login", {"INTEGER PRIMARY KEY"}},
    {"SELECT * FROM login WHERE uid = '1001' AND ip", {"login_uid_ip_token", "login_uid_token"}},
    {"SELECT * FROM login WHERE uid = '2002' AND country", {"login_uid_country"}},
    {"SELECT id FROM login", {"login_uid_ip_token"}},
    {"UPDATE login", {"INTEGER PRIMARY KEY"}},
};

TEST_F(IndexTest, EveryQueryOfThePluginSearchesAnIndex) {
  AnalyzeEveryPath();
  const std::vector<std::string> statements = faults::ExecutedStatements();
  for (const PlannedStatement &planned : kPlannedStatements) {
    SCOPED_TRACE(planned.starts_with);
    const auto sql = std::find_if(statements.begin(), statements.end(), [&](const std::string &s) {
      return s.rfind(planned.starts_with, 0) == 0;
    });
    ASSERT_NE(sql, statements.end()) << "the plugin never ran it";
    std::string plan;
    for (const auto &row : Query("EXPLAIN QUERY PLAN " + *sql)) plan += row.back() + "\n";
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << *sql << "\n" << plan;
    for (const std::string &index : planned.indexes) {
      EXPECT_NE(plan.find(index), std::string::npos) << *sql << "\n" << plan;
    }
  }
}

TEST_F(IndexTest, ACurrentFileCostsOneSetupStatement) {
  ASSERT_TRUE(Analyze(MakeEvent({})));
  faults::Reset();
  ASSERT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 1)})));
  const std::vector<std::string> statements = faults::ExecutedStatements();
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.front(), "PRAGMA user_version;");
  EXPECT_EQ(statements[1].rfind("SELECT timestamp FROM first_login", 0), 0u);
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

// A file written by an older build: its two tables and the uid index, with rows.
void WriteOlderHistory() {
  CreateOlderHistory(Paths().data_directory, Paths().database);
  QueryHistory(Paths().database,
               "INSERT INTO first_login VALUES (1001, 1700000000);"
               "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES "
               "(1001, '192.0.2.10', 'DE', 't0', 1700000001), (1001, '198.51.100.1', 'FR', '', "
               "1700000002);");
}

// After the older file or the dropped indexes: the same decisions as on a new file.
void ExpectTheOlderHistorysDecisions() {
  const struct {
    EventFields event;
    bool alert;
  } cases[] = {
      {{field::unixtime = Time(kLate), field::ip = "203.0.113.1", field::token = "t0"},
       false},  // known token
      {{field::unixtime = Time(kLate), field::ip = "192.0.2.10", field::token = "t7"},
       false},                                                               // known address
      {{field::unixtime = Time(kLate), field::ip = "198.51.100.9"}, false},  // known country
      {{field::unixtime = Time(kLate), field::ip = "203.0.113.2", field::token = "t8"},
       true},  // new source
      {{field::unixtime = Time(kLate + 1), field::ip = "203.0.113.2", field::token = "t8"},
       false},  // now known
  };
  for (const auto &c : cases) {
    Json::Value result;
    ASSERT_TRUE(LoadedAnalyze()(MakeEvent(c.event), result));
    EXPECT_EQ(result.isArray(), c.alert) << c.event.ip << " " << c.event.token;
  }
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

TEST_F(IndexTest, AnOlderHistoryGainsTheIndexesAndKeepsItsRowsAndDecisions) {
  WriteOlderHistory();
  ExpectTheOlderHistorysDecisions();
  EXPECT_EQ(Query(kNewIndexes), kAllNewIndexes);
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", "1700000000")));
  const Rows rows = LoginRows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1001", "192.0.2.10", "DE", "t0", "1700000001"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1001", "198.51.100.1", "FR", "", "1700000002"}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

// The file says in its header that its schema is made; with the indexes dropped by hand
// it keeps working without them, and gains them again once the mark is taken away.
TEST_F(IndexTest, AHistoryWithTheIndexesDroppedStillWorks) {
  WriteOlderHistory();
  ASSERT_TRUE(Analyze(MakeEvent(
      {field::unixtime = Time(kFirst + 5), field::ip = "192.0.2.10", field::token = "t0"})));
  EXPECT_EQ(Query("PRAGMA user_version;"), (Rows{{"1"}}));
  QueryHistory(Paths().database, kDropNewIndexes);
  ExpectTheOlderHistorysDecisions();
  EXPECT_THAT(Query(kNewIndexes), IsEmpty());

  QueryHistory(Paths().database, "PRAGMA user_version = 0;");
  ASSERT_TRUE(Analyze(MakeEvent(
      {field::unixtime = Time(kLate + 9), field::ip = "192.0.2.10", field::token = "t0"})));
  EXPECT_EQ(Query(kNewIndexes), kAllNewIndexes);
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

// The question whether the file is current never fails a call: when it cannot be
// answered, the schema statements run as on a new file.
TEST_F(IndexTest, AFailedSchemaCheckRunsTheSchemaStatementsWithoutALine) {
  for (void (*plan)() : {+[] { faults::FailExecuteOf("PRAGMA user_version;"); },
                         +[] { faults::NullResultOf("PRAGMA user_version;"); },
                         +[] { faults::NullFieldOf("user_version"); }}) {
    ResetRoot();
    faults::Reset();
    plan();
    EXPECT_TRUE(Analyze(MakeEvent({})));
    EXPECT_THAT(CapturedLog(), IsEmpty());
    EXPECT_EQ(Query(kNewIndexes), kAllNewIndexes);
    EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
  }
}

}  // namespace
}  // namespace testing_ground
