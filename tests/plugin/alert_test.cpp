// The alert record: its members, their exact texts, and what it does to the result value.
#include <json/reader.h>

#include <memory>
#include <string>

#include "plugin_test.h"

namespace testing_ground {
namespace {

// Raises an alert through the plugin and checks the JSON it leaves in the result, including which
// members are absent. The tests take their second event from one helper, which analyses a first
// login for the same user and uid but only builds the later event, so each test must still pass
// that event to the plugin. The country and token of the new source decide which optional members
// appear, and a source in the same country shows the case without an alert.
class AlertTest : public PluginTest {
 protected:
  // Stores the user's first login (from 192.0.2.10) and gives an event from a new
  // address after the learning window, which raises an alert.
  Json::Value LateEventFromANewSource(EventFields fields) {
    // Only user and uid are carried over, so the address, token and other texts the caller chose
    // play no part in the stored first login.
    EXPECT_TRUE(Analyze(MakeEvent({field::user = fields.user, field::uid = fields.uid})));
    // This overwrites any unixtime the caller put in the fields.
    fields.unixtime = Time(kFirst + kWindow);
    return MakeEvent(fields);
  }
};

TEST_F(AlertTest, CountryWithoutTokenAgentOrProtocol) {
  bool returned = false;
  const Json::Value result =
      ResultOf(LateEventFromANewSource({field::ip = "198.51.100.20", field::is_relaypath = "no"}),
               &returned);
  EXPECT_TRUE(returned);
  Json::Value expected(Json::arrayValue);
  Json::Value &alert = expected.append(Json::objectValue);
  alert["label"] = "AbnormalLogin";
  alert["args"]["user"] = "alice";
  alert["args"]["uid"] = "1001";
  alert["args"]["timestamp"] = Time(kFirst + kWindow);
  alert["args"]["ip"] = "198.51.100.20";
  alert["args"]["country_code"] = "FR";
  // The whole value is compared, so an extra member, such as an empty token or the is_relaypath
  // given above, fails the test.
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(AlertTest, AllTextsAreCopiedByteForByte) {
  const std::string user = "Zoë \"the admin\" O'Hara\t\xe6\x97\xa5";
  const Json::Value result = ResultOf(LateEventFromANewSource(
      {field::user = user, field::uid = "00042", field::ip = "2001:db8:8000::5",
       field::token = "tok 'x' \\", field::user_agent = "Mozilla/5.0 (X11)",
       field::protocol = "SMB3", field::is_relaypath = "YES "}));
  ASSERT_TRUE(result.isArray());
  // The indexing below needs an array that has an element, so the test stops here otherwise.
  ASSERT_EQ(result.size(), 1u);
  const Json::Value &args = result[0]["args"];
  // jsoncpp returns member names sorted, so the expected lists are in alphabetical order.
  EXPECT_EQ(result[0].getMemberNames(), (std::vector<std::string>{"args", "label"}));
  EXPECT_EQ(args.getMemberNames(),
            (std::vector<std::string>{"country_code", "ip", "protocol", "timestamp", "token", "uid",
                                      "user", "user_agent"}));
  EXPECT_EQ(args["user"].asString(), user);
  // A uid that passed through an integer would come out as "42".
  EXPECT_EQ(args["uid"].asString(), "00042");
  EXPECT_EQ(args["ip"].asString(), "2001:db8:8000::5");
  EXPECT_EQ(args["token"].asString(), "tok 'x' \\");
  EXPECT_EQ(args["user_agent"].asString(), "Mozilla/5.0 (X11)");
  EXPECT_EQ(args["protocol"].asString(), "SMB3");
  EXPECT_EQ(args["country_code"].asString(), "SE");
  EXPECT_TRUE(args["uid"].isString());
  EXPECT_TRUE(args["timestamp"].isString());
}

TEST_F(AlertTest, TokenWithoutCountryLeavesTheCountryOut) {
  // The address lies in no range of the test databases, so the new token alone has to raise the
  // alert, and country_code must be missing rather than empty.
  const Json::Value result =
      ResultOf(LateEventFromANewSource({field::ip = "203.0.114.1", field::token = "t-new"}));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["args"].getMemberNames(),
            (std::vector<std::string>{"ip", "timestamp", "token", "uid", "user"}));
}

// An alert replaces whatever the result held before the call (as JSON text), each case
// on a fresh history.
class AlertReplacesTest : public AlertTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(AlertReplacesTest, WhateverTheResultHeld) {
  Json::Value earlier;
  std::string error;
  const std::string text = GetParam();
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &earlier, &error)) << error;
  const Json::Value event = LateEventFromANewSource({field::ip = "198.51.100.20"});
  Json::Value result = earlier;
  EXPECT_TRUE(Analyze(event, result));
  ASSERT_TRUE(result.isArray()) << earlier;
  // Replacing leaves one element; appending to ["first",2] would leave three.
  ASSERT_EQ(result.size(), 1u) << earlier;
  EXPECT_EQ(result[0]["label"], "AbnormalLogin");
}

INSTANTIATE_TEST_SUITE_P(ReplacesWhateverTheResultHeld, AlertReplacesTest,
                         ::testing::Values(R"(["first",2])", R"({"label":"Other"})", R"("text")",
                                           "[]"));

TEST_F(AlertTest, NoAlertLeavesTheResultAlone) {
  const Json::Value event = LateEventFromANewSource({field::ip = "192.0.2.99"});  // same country
  Json::Value result(Json::objectValue);
  result["mine"] = "untouched";
  const Json::Value before = result;
  EXPECT_TRUE(Analyze(event, result));
  EXPECT_EQ(result, before);
}

}  // namespace
}  // namespace testing_ground
