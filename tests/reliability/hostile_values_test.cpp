// Hostile values in every text field of the event: very long texts (1 MiB), invalid
// UTF-8, quotes, "@KEPA:VAR", SQL fragments, control characters, format directives.
// Stored and reported byte for byte where the rules store and report them; no statement
// changed by a value: no extra rows, no other tables, no other values.
#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct HostileValue {
  const char *name;
  std::string text;
};

std::string ControlCharacters() {
  std::string text;
  for (char c = 1; c < 0x20; ++c) text += c;
  text += '\x7f';
  return text;
}

std::string LongText() {
  // 1 MiB of quotes, tokens and SQL between ordinary letters.
  const std::string piece = "a'b''c\"@KEPA:VAR');--";
  std::string text;
  while (text.size() < (1u << 20)) text += piece;
  text.resize(1u << 20);
  return text;
}

const std::vector<HostileValue> &HostileValues() {
  static const std::vector<HostileValue> values = {
      {"single quote", "'"},
      {"quotes", "it's \"quoted\" ''twice'' '"},
      {"token", "@KEPA:VAR"},
      {"quoted token", "'@KEPA:VAR'"},
      {"drop table", "'; DROP TABLE login; --"},
      {"or true", "' OR '1'='1"},
      {"second statement", "x'); DELETE FROM first_login; INSERT INTO login VALUES (1,2,3,4,5,6); --"},
      {"comment", "/* x */ -- y"},
      {"invalid utf-8", "\xff\xfe\xc3\x28\xc0\xaf\xed\xa0\x80\xf8\x88\x80\x80\x80"},
      {"control characters", ControlCharacters()},
      {"format directives", "%s%n%m%x%%"},
      {"1 MiB", LongText()},
  };
  return values;
}

class HostileValuesTest : public PluginTest {
 protected:
  // The schema and nothing else, whatever the values did.
  static void ExpectSchemaUnchanged() {
    EXPECT_EQ(Query("SELECT type, name FROM sqlite_master ORDER BY name;"),
              (Rows{{"table", "first_login"},
                    {"table", "login"},
                    {"index", "login_uid"},
                    {"index", "login_uid_country"},
                    {"index", "login_uid_ip_token"},
                    {"index", "login_uid_token"},
                    {"table", "sqlite_sequence"}}));
    EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
  }
  // The first login of user 1001, stored from an ordinary event.
  static void StoreFirstLogin() {
    ASSERT_TRUE(Analyze(MakeEvent({})));
    ClearLog();
  }
  static Rows TokenRows() {
    return Query("SELECT uid, ip, country, token, last_timestamp FROM login WHERE token != '' ORDER BY id;");
  }
};

// TOKEN is stored and reported; USER, USERAGENT and PROTOCOL are reported only;
// ISRELAYPATH is neither (and, not being "YES", lets the rules go on).
TEST_F(HostileValuesTest, ReportedAndStoredFields) {
  for (const HostileValue &value : HostileValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    StoreFirstLogin();
    EventFields fields{.user = value.text, .unixtime = Time(kFirst + kWindow),
                       .ip = "198.51.100.8", .token = value.text, .user_agent = value.text,
                       .protocol = value.text, .is_relaypath = value.text};
    Json::Value result;
    ASSERT_TRUE(Analyze(MakeEvent(fields), result));
    ASSERT_EQ(result.size(), 1u);
    const Json::Value &args = result[0]["args"];
    EXPECT_EQ(args.getMemberNames(),
              (std::vector<std::string>{"country_code", "ip", "protocol", "timestamp", "token",
                                        "uid", "user", "user_agent"}));
    EXPECT_TRUE(args["user"].asString() == value.text);
    EXPECT_TRUE(args["token"].asString() == value.text);
    EXPECT_TRUE(args["user_agent"].asString() == value.text);
    EXPECT_TRUE(args["protocol"].asString() == value.text);
    EXPECT_THAT(CapturedLog(), IsEmpty());
    const Rows rows = TokenRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][3] == value.text) << "token not stored byte for byte";
    EXPECT_EQ(rows[0][0], "1001");
    EXPECT_EQ(rows[0][1], "198.51.100.8");
    EXPECT_EQ(rows[0][2], "FR");
    EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"2"}}));
    EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
    // The same token again, from another address: known by its token, no alert, one
    // more row (the recorder keys rows by address and token).
    Json::Value second("kept");
    fields.ip = "203.0.113.5";
    ASSERT_TRUE(Analyze(MakeEvent(fields), second));
    EXPECT_EQ(second, Json::Value("kept"));
    EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"3"}}));
    ExpectSchemaUnchanged();
  }
}

// UID is stored in both tables; a non-decimal one cannot be a first_login key (integers only),
// so its first event fails with the statement's line, but its login row is kept exactly.
TEST_F(HostileValuesTest, HostileUserIds) {
  for (const HostileValue &value : HostileValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    StoreFirstLogin();
    std::string escaped;
    for (const char c : value.text) {
      escaped += c;
      if (c == '\'') escaped += '\'';
    }
    EXPECT_FALSE(Analyze(MakeEvent({.uid = value.text, .ip = "198.51.100.8"})));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_TRUE(CapturedLog()[0] ==
                Err("393 Fail to execute database [INSERT INTO first_login (uid, timestamp) "
                    "VALUES ('" + escaped + "', '" + Time(kFirst) + "');]"))
        << "the log line does not carry the statement as built";
    const Rows rows = Query("SELECT uid, ip, country, token FROM login ORDER BY id;");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1][0] == value.text) << "uid not stored byte for byte";
    EXPECT_EQ(rows[1][1], "198.51.100.8");
    EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
    ExpectSchemaUnchanged();
  }
}

// UNIXTIME is stored as the first login and as last_timestamp; the rules convert the
// stored text on the next event as strtoul does (here: no digits, false, no line).
TEST_F(HostileValuesTest, HostileTimes) {
  for (const HostileValue &value : HostileValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    EXPECT_TRUE(Analyze(MakeEvent({.unixtime = value.text, .token = "t"})));
    EXPECT_THAT(CapturedLog(), IsEmpty());
    const Rows first = FirstLoginRows();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0][1] == value.text) << "first login not stored byte for byte";
    const Rows rows = LoginRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][4] == value.text) << "last_timestamp not stored byte for byte";
    // The next event: the stored first login is no number.
    Json::Value result("kept");
    EXPECT_FALSE(Analyze(MakeEvent({.unixtime = Time(kFirst + kWindow), .token = "t"}), result));
    EXPECT_EQ(result, Json::Value("kept"));
    EXPECT_THAT(CapturedLog(), IsEmpty());
    EXPECT_EQ(LoginRows()[0][4], Time(kFirst + kWindow));
    ExpectSchemaUnchanged();
  }
}

// IP must be an address: hostile texts are rejected at intake, the token masked in the
// line, and nothing is made on disk.
TEST_F(HostileValuesTest, HostileAddressesAreRejected) {
  for (const HostileValue &value : HostileValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    EXPECT_FALSE(Analyze(MakeEvent({.ip = "192.0.2.10" + value.text, .token = "secret-token"})));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text.rfind("abnormal_login:112 Invalid event [", 0), 0u);
    EXPECT_EQ(CapturedLog()[0].text.find("secret-token"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
  }
}

// Address texts that are valid but unusual are stored and reported as given.
TEST_F(HostileValuesTest, UnusualAddressTextsAreKeptAsGiven) {
  StoreFirstLogin();
  for (const char *ip : {"::ffff:192.0.2.10", "2001:DB8::1", "2001:0db8:0000:0000::0001", "0:0::8.8.8.8"}) {
    SCOPED_TRACE(ip);
    Json::Value result;
    ASSERT_TRUE(Analyze(MakeEvent({.unixtime = Time(kFirst + kWindow), .ip = ip,
                                   .token = std::string("tok-") + ip}), result));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["args"]["ip"].asString(), ip);
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM login WHERE ip = '") + ip + "';"), (Rows{{"1"}}));
  }
  ExpectSchemaUnchanged();
}

}  // namespace
}  // namespace testing_ground
