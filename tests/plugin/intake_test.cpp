// Intake: which events are rejected, the log line of a rejected event, and what an
// accepted event's fields become (seen through the row the plugin stores).
#include <json/reader.h>

#include <filesystem>
#include <fstream>

#include "abnormal_login/decimal_time.h"
#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json::Value Parse(const std::string &text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text << errors;
  return value;
}

struct IntakeCase {
  const char *name;
  const char *event;
};

class RejectedEventTest : public PluginTest, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(RejectedEventTest, IsLoggedOnceAndGivesFalse) {
  const Json::Value event = Parse(GetParam().event);
  Json::Value result(7);
  EXPECT_FALSE(Analyze(event, result));
  EXPECT_EQ(result, Json::Value(7));
  const std::vector<LogLine> log = CapturedLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].priority, LOG_ERR);
  EXPECT_EQ(log[0].text.rfind("abnormal_login:112 Invalid event [", 0), 0u) << log[0].text;
  EXPECT_EQ(log[0].text.find('\n'), std::string::npos) << "one line: " << log[0].text;
  EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
}

const IntakeCase kRejected[] = {
    {"NoArgs", R"({"UNIXTIME":"1700000000"})"},
    {"ArgsArray", R"({"ARGS":[],"UNIXTIME":"1700000000"})"},
    {"ArgsString", R"({"ARGS":"USER","UNIXTIME":"1700000000"})"},
    {"NoUnixtime", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"}})"},
    {"UnixtimeNumber", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":1700000000})"},
    {"UnixtimeInsideArgs", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1","UNIXTIME":"1"}})"},
    // A time with no digit to convert is no time; nor is one that the history cannot keep
    // as an integer: above 2^63 - 1, or negative (it converts above 2^63 - 1, or from
    // digits beyond 2^63 - 1 below it), since either would be stored as a real number and
    // read back as another time.
    {"UnixtimeLetters", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"soon"})"},
    {"UnixtimeEmpty", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":""})"},
    {"UnixtimeBlanks", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":" \t\n"})"},
    {"UnixtimeOnlyMinus", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-"})"},
    {"UnixtimeOnlyPlus", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"+"})"},
    {"UnixtimeSignThenBlank",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"- 5"})"},
    {"UnixtimeLetterFirst",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"x1700000000"})"},
    {"UnixtimeNulFirst",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"\u00001700000000"})"},
    {"UnixtimeTwoToTheSixtyFour",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"18446744073709551616"})"},
    {"UnixtimeMinusTwoToTheSixtyFour",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-18446744073709551616"})"},
    {"UnixtimeTwoToTheSixtyThree",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"9223372036854775808"})"},
    {"UnixtimeMaximum",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"18446744073709551615"})"},
    {"UnixtimeMinusOne", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-1"})"},
    {"UnixtimeMinusTwoToTheSixtyThree",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-9223372036854775808"})"},
    {"UnixtimeMinusBeyondTheRange",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-9223372036854775809"})"},
    {"UnixtimeMinusMaximum",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"-18446744073709551615"})"},
    {"UnixtimeTwentyDigits",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"99999999999999999999x"})"},
    // A decimal point or an exponent after the digits: SQLite's INTEGER affinity would
    // store another number than the decision reads (TimeFormsAgreeWithSqlite).
    {"UnixtimeExponentInsideWindow",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1.8000001e9"})"},
    {"UnixtimeExponentAboveLargest",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1e19"})"},
    {"UnixtimeExponentUpper",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":" 17E+8 "})"},
    {"UnixtimeFraction",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1700000000.5"})"},
    {"UnixtimeFractionAndExponent",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"+17.000000005e8"})"},
    {"UnixtimeNegativeExponent",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"17000000000e-1"})"},
    {"UnixtimeFractionBeyondDoubles",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"9007199254740993.0"})"},
    {"UnixtimeFractionBeforeNul",
     R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1700000000.5\u0000x"})"},
    {"NoUser", R"({"ARGS":{"UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1"})"},
    {"UserNull", R"({"ARGS":{"USER":null,"UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1"})"},
    {"UidNumber", R"({"ARGS":{"USER":"a","UID":1,"IP":"192.0.2.1"},"UNIXTIME":"1"})"},
    {"NoIp", R"({"ARGS":{"USER":"a","UID":"1"},"UNIXTIME":"1"})"},
    {"IpNumber", R"({"ARGS":{"USER":"a","UID":"1","IP":3221225985},"UNIXTIME":"1"})"},
    {"IpNotAnAddress", R"({"ARGS":{"USER":"a","UID":"1","IP":"host.example"},"UNIXTIME":"1"})"},
    {"IpWithBlank", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1 "},"UNIXTIME":"1"})"},
    {"IpWithPrefix", R"({"ARGS":{"USER":"a","UID":"1","IP":"2001:db8::/32"},"UNIXTIME":"1"})"},
    {"IpWithNul", R"({"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1\u0000x"},"UNIXTIME":"1"})"},
    {"MemberNamesInOtherCase",
     R"({"args":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1"})"},
    {"EventArray", R"([{"ARGS":{"USER":"a","UID":"1","IP":"192.0.2.1"},"UNIXTIME":"1"}])"},
    {"EventString", R"("login")"},
    {"EventNull", R"(null)"},
    {"EventNumber", R"(12)"},
};

INSTANTIATE_TEST_SUITE_P(Intake, RejectedEventTest, ::testing::ValuesIn(kRejected),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

using IntakeTest = PluginTest;

TEST_F(IntakeTest, LogLineRendersTheEventCompactlyWithTheTokenMasked) {
  const Json::Value event =
      Parse(R"({"ARGS":{"IP":"nowhere","TOKEN":"s3cret","UID":"1","USER":"a"},"UNIXTIME":"5"})");
  EXPECT_FALSE(Analyze(event));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err(R"(112 Invalid event [{"ARGS":{"IP":"nowhere","TOKEN":"********",)"
                              R"("UID":"1","USER":"a"},"UNIXTIME":"5"}])")));

  ClearLog();
  EXPECT_FALSE(Analyze(Parse(R"({"ARGS":{"TOKEN":99},"UNIXTIME":"5"})")));
  EXPECT_THAT(
      CapturedLog(),
      ElementsAre(Err(R"(112 Invalid event [{"ARGS":{"TOKEN":"********"},"UNIXTIME":"5"}])")));
  ClearLog();
  EXPECT_FALSE(Analyze(Parse(R"([1,"two"])")));
  EXPECT_THAT(CapturedLog(), ElementsAre(Err(R"(112 Invalid event [[1,"two"]])")));
}

// Every time text that converts to a time from 0 to 2^63 - 1 is taken as given, and stored
// as given (a text that SQLite's INTEGER affinity cannot read stays text); the rules give
// it its meaning.
TEST_F(IntakeTest, TimesThatConvertAreAccepted) {
  const char *times[] = {"0",
                         "1700000000s",
                         "  \t1700000000",
                         "+1700000000",
                         "9223372036854775807",
                         "-0",
                         "1700000000\n5",
                         "0017",
                         "1700000000 ",
                         "0x10",
                         "1700000000.x",
                         "1700000000e",
                         "1700000000e+",
                         "1700000000.5x",
                         "17e8s"};
  for (const char *time : times) {
    SCOPED_TRACE(time);
    SetUp();
    EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = time})));
    EXPECT_THAT(CapturedLog(), IsEmpty());
    ASSERT_EQ(FirstLoginRows().size(), 1u);
    EXPECT_EQ(Query("SELECT count(*) FROM first_login WHERE timestamp = '" + std::string(time) +
                    "' AND (SELECT last_timestamp FROM login) = '" + std::string(time) + "';"),
              (Rows{{"1"}}));
  }
}

// What the decision reads of a time text (the conversion of decimal_time.h) against what
// SQLite's INTEGER affinity makes of the same text in a real file: intake takes a text
// exactly when the two agree, the stored number being the one the decision read, or the
// stored text converting to it when it is read back. A decimal point or an exponent after
// the digits makes SQLite store the number it reads, which is another one.
TEST_F(IntakeTest, TimeFormsAgreeWithSqlite) {
  struct TimeForm {
    const char *text;
    bool taken;
  };
  // clang-format off
  const TimeForm kForms[] = {
      {"1700000000", true}, {"+1700000000", true}, {"0017", true}, {"1700000000 ", true},
      {" \t1700000000\n", true}, {"0x10", true}, {"1700000000s", true}, {"1700000000.x", true},
      {"1700000000e", true}, {"1700000000e+", true}, {"17e8s", true}, {"1.5.5", true},
      {"9223372036854775807", true},
      {"1.8000001e9", false}, {"1e19", false}, {" 17E+8 ", false}, {"1700000000.5", false},
      {"+17.000000005e8", false}, {"17000000000e-1", false}, {"9007199254740993.0", false},
      {"1e-5", false},
  };
  // clang-format on
  const std::string scratch = Paths().root + "/times.sqlite";
  for (const TimeForm &form : kForms) {
    SCOPED_TRACE(form.text);
    SetUp();
    const std::string text(form.text);
    const abnormal_login::DecimalTime decided = abnormal_login::ConvertDecimalTime(text);
    ASSERT_EQ(decided.error, 0);
    std::ofstream(scratch).close();  // an empty file is an empty database
    const Rows stored = QueryHistory(
        scratch, "DROP TABLE IF EXISTS t; CREATE TABLE t(time INTEGER); INSERT INTO t VALUES('" +
                     text + "'); SELECT typeof(time), time = " + std::to_string(decided.value) +
                     ", time FROM t;");
    ASSERT_EQ(stored.size(), 1u);
    const std::string &type = stored[0][0];
    const bool agrees =
        type == "text" ? abnormal_login::ConvertDecimalTime(stored[0][2]).value == decided.value
                       : stored[0][1] == "1";
    EXPECT_EQ(agrees, form.taken) << type << " " << stored[0][2];
    EXPECT_EQ(Analyze(MakeEvent({field::unixtime = text})), form.taken);
    EXPECT_EQ(CapturedLog().size(), form.taken ? 0u : 1u);
    if (form.taken) {
      EXPECT_EQ(Query("SELECT timestamp = " + std::to_string(decided.value) +
                      " OR typeof(timestamp) = 'text' FROM first_login;"),
                (Rows{{"1"}}));
    }
  }
}

// A first event whose time is no number is rejected and stores nothing, so the user's
// later events are analysed as if it had never come: the next one is the first login,
// and a new source after the window is reported.
TEST_F(IntakeTest, AFirstEventWithoutATimeLeavesTheUserWatched) {
  EXPECT_FALSE(Analyze(MakeEvent({field::unixtime = "soon", field::token = "t0"})));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err(R"(112 Invalid event [{"ARGS":{"IP":"192.0.2.10","TOKEN":"********",)"
                              R"("UID":"1001","USER":"alice"},"UNIXTIME":"soon"}])")));
  EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
  ClearLog();
  EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 60), field::token = "t0"})));
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst + 60))));
  Json::Value result;
  EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 60 + kWindow),
                                 field::ip = "198.51.100.4", field::token = "t1"}),
                      result));
  EXPECT_EQ(result.size(), 1u) << result;
  EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 61 + kWindow),
                                 field::ip = "198.51.100.4", field::token = "t1"})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

TEST_F(IntakeTest, FieldsAreTakenAsGiven) {
  const Json::Value event = Parse(R"({
      "ARGS": {"USER": " Bob O'Neil ", "UID": "42", "IP": "198.51.100.4", "TOKEN": "tok'en",
               "USERAGENT": "curl/8", "PROTOCOL": "SMB", "ISRELAYPATH": "no", "EXTRA": 1},
      "UNIXTIME": "1700000000", "OTHER": {"x": 2}})");
  EXPECT_TRUE(Analyze(event));
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("42", "198.51.100.4", "FR", "tok'en", "1700000000")));
}

TEST_F(IntakeTest, OptionalMembersOfAnotherTypeAreEmpty) {
  const Json::Value event = Parse(R"({
      "ARGS": {"USER": "a", "UID": "7", "IP": "192.0.2.1", "TOKEN": 5, "USERAGENT": null,
               "PROTOCOL": ["x"], "ISRELAYPATH": true},
      "UNIXTIME": "1700000000"})");
  EXPECT_TRUE(Analyze(event));
  EXPECT_THAT(LoginRows(), ElementsAre(ElementsAre("7", "192.0.2.1", "DE", "", "1700000000")));
}

TEST_F(IntakeTest, AddressFamilyChoosesTheDatabase) {
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "2001:db8::1"})));
  EXPECT_EQ(faults::LastGeoIpOpenPath(), Paths().geoip_v6);
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name_v6"), 1u);
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name"), 0u);
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "192.0.2.1"})));
  EXPECT_EQ(faults::LastGeoIpOpenPath(), Paths().geoip_v4);
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name"), 1u);
  EXPECT_THAT(LoginRows(), ElementsAre(ElementsAre("1001", "2001:db8::1", "NL", "", "1700000000"),
                                       ElementsAre("1001", "192.0.2.1", "DE", "", "1700000000")));
}

}  // namespace
}  // namespace testing_ground
