// The detection rules as scenarios: a short history, one event, and what it must give.
#include <json/writer.h>

#include "plugin_test.h"

namespace testing_ground {
namespace {

constexpr long kLate = kFirst + kWindow;  // the first second after the learning window

struct Scenario {
  const char *name;
  std::vector<EventFields> history;  // analysed in order before the event, each true
  EventFields event;
  bool returns;
  const char *alert;                // the result as compact JSON; nullptr: no alert
  const char *setup_sql = nullptr;  // run on the history file before the event
};

// alice's first login, from 192.0.2.10 (DE) with token t0.
const EventFields kFirstLogin{field::unixtime = Time(kFirst), field::ip = "192.0.2.10",
                              field::token = "t0"};

EventFields At(long when, EventFields fields) {
  fields.unixtime = Time(when);
  return fields;
}

// One scenario a line, so that the table reads as a table; the alert it raises, as the
// result's compact JSON, on the line below.
// clang-format off
const Scenario kScenarios[] = {
    // Learning window.
    {"InsideWindowLastSecond", {kFirstLogin}, At(kFirst + kWindow - 1, {field::ip = "198.51.100.1", field::token = "t9"}), true, nullptr},
    {"WindowEndsAtFourteenDays", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"SameSecondAsFirstLogin", {kFirstLogin}, At(kFirst, {field::ip = "198.51.100.1", field::token = "t9"}), true, nullptr},
    {"OneSecondBeforeFirstLogin", {kFirstLogin}, At(kFirst - 1, {field::ip = "198.51.100.1", field::token = "t9"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1699999999","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // Relay marker.
    {"RelayedLogin", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = "YES"}), true, nullptr},
    {"RelayMarkerLowerCase", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = "yes"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"RelayMarkerLeadingBlank", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = " YES"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"RelayMarkerTrailingBlank", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = "YES "}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"RelayMarkerNo", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = "NO"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // Logins with a token: known by address or by token.
    {"TokenKnownAddressOtherToken", {kFirstLogin}, At(kLate, {field::ip = "192.0.2.10", field::token = "other"}), true, nullptr},
    {"TokenKnownAddressWithoutTokenBefore", {At(kFirst, {field::ip = "192.0.2.10"})}, At(kLate, {field::ip = "192.0.2.10", field::token = "t1"}), true, nullptr},
    {"TokenKnownTokenOtherAddress", {kFirstLogin}, At(kLate, {field::ip = "203.0.113.5", field::token = "t0"}), true, nullptr},
    {"TokenNewSourceSameCountry", {kFirstLogin}, At(kLate, {field::ip = "192.0.2.77", field::token = "t-new"}), true,
     R"([{"args":{"country_code":"DE","ip":"192.0.2.77","timestamp":"1701209600","token":"t-new","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"TokenNewSourceNoCountry", {kFirstLogin}, At(kLate, {field::ip = "203.0.114.1", field::token = "t-new"}), true,
     R"([{"args":{"ip":"203.0.114.1","timestamp":"1701209600","token":"t-new","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"StoredEmptyTokenNeverMatchesByToken", {At(kFirst, {field::ip = "192.0.2.10"})}, At(kLate, {field::ip = "198.51.100.1", field::token = "t5"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t5","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // Logins without a token: known by country.
    {"NoTokenKnownCountry", {kFirstLogin}, At(kLate, {field::ip = "192.0.2.200"}), true, nullptr},
    {"NoTokenNewCountry", {kFirstLogin}, At(kLate, {field::ip = "198.51.100.3"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.3","timestamp":"1701209600","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"NoTokenCountryKnownFromATokenLogin", {kFirstLogin, At(kFirst + 10, {field::ip = "2001:db8::7", field::token = "tv6"})}, At(kLate, {field::ip = "2001:db8::99"}), true, nullptr},
    {"NeitherTokenNorCountry", {kFirstLogin}, At(kLate, {field::ip = "203.0.114.1"}), true, nullptr},
    {"StoredEmptyCountryNeverMatches", {At(kFirst, {field::ip = "203.0.114.9", field::token = "t0"})}, At(kLate, {field::ip = "192.0.2.1"}), true,
     R"([{"args":{"country_code":"DE","ip":"192.0.2.1","timestamp":"1701209600","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // Other users' history does not count.
    {"OtherUsersSource", {kFirstLogin, At(kFirst, {field::user = "bob", field::uid = "2002", field::ip = "198.51.100.9", field::token = "tb"})},
     At(kLate, {field::ip = "198.51.100.9", field::token = "tb"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.9","timestamp":"1701209600","token":"tb","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"OtherUsersCountry", {kFirstLogin, At(kFirst, {field::user = "bob", field::uid = "2002", field::ip = "198.51.100.9"})},
     At(kLate, {field::ip = "198.51.100.10"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.10","timestamp":"1701209600","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // Addresses are compared as texts: the mapped form of a known IPv4 address is a new
    // source (its token still makes it known).
    {"MappedFormOfAKnownAddressIsNew", {kFirstLogin, At(kFirst + 10, {field::ip = "198.51.100.1", field::token = "t9"})},
     At(kLate, {field::ip = "::ffff:198.51.100.1", field::token = "t-other"}), true,
     R"([{"args":{"ip":"::ffff:198.51.100.1","timestamp":"1701209600","token":"t-other","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"MappedFormKnownByItsToken", {kFirstLogin, At(kFirst + 10, {field::ip = "198.51.100.1", field::token = "t9"})},
     At(kLate, {field::ip = "::ffff:198.51.100.1", field::token = "t9"}), true, nullptr},
    {"UidMatchesByNumber", {kFirstLogin}, At(kLate, {field::uid = "01001", field::ip = "192.0.2.10", field::token = "t0"}), true, nullptr},
    // Conversions of the event's time (a time that does not convert is rejected at
    // intake, before the rules).
    {"DigitsThenLetters", {kFirstLogin}, {field::unixtime = Time(kLate) + "s", field::ip = "198.51.100.1", field::token = "t9"}, true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600s","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"LeadingBlanks", {kFirstLogin}, {field::unixtime = "  " + Time(kLate), field::ip = "198.51.100.1", field::token = "t9"}, true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"  1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"PlusSign", {kFirstLogin}, {field::unixtime = "+" + Time(kLate), field::ip = "198.51.100.1", field::token = "t9"}, true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"+1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    {"LargestTime", {kFirstLogin}, {field::unixtime = "9223372036854775807", field::ip = "198.51.100.1", field::token = "t9"}, true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"9223372036854775807","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])"},
    // The largest times are stored as integers and read back as they were: a second login
    // 100 s after a first one at the top of the range is inside the window.
    {"LargestTimesKeepTheirWindow", {At(9223372036854775000, {field::ip = "192.0.2.10", field::token = "t0"})},
     {field::unixtime = "9223372036854775100", field::ip = "198.51.100.1", field::token = "t9"}, true, nullptr},
    // The stored first-login time. An event whose time does not convert never gets this
    // far, but a history written by an earlier build may hold such a time: one that is no
    // number fails every later event of the user (false, no line, recorded); one above
    // 2^64 - 1 was stored as a real number, which reads back as "1.84467440737096e+19" and
    // converts to 1.
    {"StoredFirstLoginNotANumber", {}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9"}), false, nullptr,
     "INSERT INTO first_login VALUES (1001, 'soon');"},
    {"StoredFirstLoginDigitsThenText", {}, At(kLate, {field::ip = "198.51.100.1", field::token = "t9"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1701209600","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])",
     "INSERT INTO first_login VALUES (1001, '1700000000x');"},
    // A first login stored as "-1" converts to 2^64 - 1: its window wraps on to the first
    // 1209598 seconds, and a later login is judged.
    {"StoredNegativeFirstLoginWindowWraps", {}, At(5, {field::ip = "198.51.100.1", field::token = "t9"}), true, nullptr,
     "INSERT INTO first_login VALUES (1001, '-1');"},
    {"StoredNegativeFirstLoginLate", {}, At(kWindow - 1, {field::ip = "198.51.100.1", field::token = "t9"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1209599","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])",
     "INSERT INTO first_login VALUES (1001, '-1');"},
    {"StoredFirstLoginAboveTheRange", {}, At(kFirst, {field::ip = "198.51.100.1", field::token = "t9"}), true,
     R"([{"args":{"country_code":"FR","ip":"198.51.100.1","timestamp":"1700000000","token":"t9","uid":"1001","user":"alice"},"label":"AbnormalLogin"}])",
     "INSERT INTO first_login VALUES (1001, '18446744073709551616');"},
    // A new source is reported once.
    {"SecondLoginFromTheReportedSource", {kFirstLogin, At(kLate, {field::ip = "198.51.100.1", field::token = "t9"})},
     At(kLate + 60, {field::ip = "198.51.100.1", field::token = "t9"}), true, nullptr},
    {"SecondLoginFromTheReportedCountry", {kFirstLogin, At(kLate, {field::ip = "198.51.100.1"})},
     At(kLate + 60, {field::ip = "198.51.100.2"}), true, nullptr},
};
// clang-format on

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

class RulesTest : public PluginTest, public ::testing::WithParamInterface<Scenario> {};

// The result as one compact line, members by name, as examples/expected-alerts.jsonl holds
// alerts.
std::string CompactJson(const Json::Value &value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

TEST_P(RulesTest, Outcome) {
  const Scenario &scenario = GetParam();
  if (scenario.setup_sql != nullptr) {
    ASSERT_TRUE(
        Analyze(MakeEvent({field::uid = "9", field::ip = "192.0.2.250"})));  // makes the file
    QueryHistory(Paths().database, scenario.setup_sql);
  }
  for (const EventFields &earlier : scenario.history) ASSERT_TRUE(Analyze(MakeEvent(earlier)));
  const std::string same_source = "SELECT count(*) FROM login WHERE uid = '" + scenario.event.uid +
                                  "' AND ip = '" + scenario.event.ip + "' AND token = '" +
                                  scenario.event.token + "'";
  const bool source_on_record = Query(same_source + ";") != (Rows{{"0"}});
  const size_t rows_before = LoginRows().size();
  ClearLog();

  bool returned = !scenario.returns;
  const Json::Value result = ResultOf(MakeEvent(scenario.event), &returned);
  EXPECT_EQ(returned, scenario.returns);
  if (scenario.alert == nullptr) {
    EXPECT_TRUE(result.isNull()) << result;
  } else {
    EXPECT_EQ(CompactJson(result), scenario.alert);
  }
  // Every analysed login is recorded, whatever the outcome: a new source adds its row, a
  // source on record has its row refreshed and adds none.
  EXPECT_EQ(Query(same_source + " AND last_timestamp = '" + scenario.event.unixtime + "';"),
            (Rows{{"1"}}));
  EXPECT_EQ(LoginRows().size(), rows_before + (source_on_record ? 0 : 1));
  // Only the statement failure of the store would log; the rules never do.
  EXPECT_TRUE(CapturedLog().empty() ||
              CapturedLog() == (std::vector<LogLine>{
                                   {LOG_DEBUG, "abnormal_login:69 Fail to get geoip record of [" +
                                                   scenario.event.ip + "]"}}))
      << ::testing::PrintToString(CapturedLog());
}

INSTANTIATE_TEST_SUITE_P(Rules, RulesTest, ::testing::ValuesIn(kScenarios),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

using RulesQueryTest = PluginTest;

TEST_F(RulesQueryTest, AtMostOneQueryAndNoneWhenTheWindowRelayOrEmptyFieldsDecide) {
  ASSERT_TRUE(Analyze(MakeEvent(kFirstLogin)));
  const struct {
    EventFields event;
    size_t queries;
  } cases[] = {
      {At(kFirst + 5, {field::ip = "198.51.100.1", field::token = "t9"}), 0},
      {At(kLate, {field::ip = "198.51.100.1", field::token = "t9", field::is_relaypath = "YES"}),
       0},
      {At(kLate, {field::ip = "203.0.114.1"}), 0},
      {At(kLate, {field::ip = "198.51.100.1", field::token = "t9"}), 1},
      {At(kLate, {field::ip = "198.51.100.2"}), 1},
  };
  for (const auto &c : cases) {
    faults::Reset();
    ASSERT_TRUE(Analyze(MakeEvent(c.event)));
    size_t queries = 0;
    for (const std::string &call : faults::CallSequence()) queries += call == "KEPADBExecute";
    // Setup asks one question of a current file, first-login tracking runs one
    // statement, the recorder two.
    EXPECT_EQ(queries, 1 + 1 + c.queries + 2) << c.event.ip << " " << c.event.unixtime;
  }
}

}  // namespace
}  // namespace testing_ground
