// Hostile values in every text field of the event: long texts (1 KiB, the most that
// every member takes; longer ones are refused at intake, intake_limits_test.cpp), invalid
// UTF-8, quotes, "@KEPA:VAR", SQL fragments, control characters, format directives.
// Stored and reported byte for byte where the rules store and report them; no statement
// changed by a value: no extra rows, no other tables, no other values. In the log, every
// line that carries them is one line of printable text, capped, with the token masked.
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The longest line a hostile value may give: each value shows at most 256 bytes and an
// event 2048 bytes of its JSON, each byte at most as a four-character escape.
constexpr size_t kLongestLine = 9 * 1024;

// One line of printable text: every character decodes as UTF-8 and is printable in the
// C.UTF-8 locale (no control character, no DEL, no C1 control, no line separator).
void ExpectOnePrintableLine(const LogLine &line) {
  const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(utf8, static_cast<locale_t>(0)) << "no C.UTF-8 locale";
  const locale_t previous = uselocale(utf8);
  const std::string &text = line.text;
  mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t character = 0;
    const size_t length = mbrtowc(&character, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at || !iswprint(static_cast<wint_t>(character))) {
      ADD_FAILURE() << "not printable at byte " << at << ": " << ::testing::PrintToString(text);
      break;
    }
    at += length;
  }
  uselocale(previous);
  freelocale(utf8);
  EXPECT_LE(text.size(), kLongestLine);
}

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
  // 1 KiB of quotes, tokens and SQL between ordinary letters: the limit of the shortest
  // members (UID, UNIXTIME, IP, PROTOCOL, ISRELAYPATH).
  const std::string piece = "a'b''c\"@KEPA:VAR');--";
  std::string text;
  while (text.size() < 1024) text += piece;
  text.resize(1024);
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
      {"second statement",
       "x'); DELETE FROM first_login; INSERT INTO login VALUES (1,2,3,4,5,6); --"},
      {"comment", "/* x */ -- y"},
      {"invalid utf-8", "\xff\xfe\xc3\x28\xc0\xaf\xed\xa0\x80\xf8\x88\x80\x80\x80"},
      {"control characters", ControlCharacters()},
      {"format directives", "%s%n%m%x%%"},
      {"1 KiB", LongText()},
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
    return Query(
        "SELECT uid, ip, country, token, last_timestamp FROM login WHERE token != '' ORDER BY id;");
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
    EventFields fields{field::user = value.text,        field::unixtime = Time(kFirst + kWindow),
                       field::ip = "198.51.100.8",      field::token = value.text,
                       field::user_agent = value.text,  field::protocol = value.text,
                       field::is_relaypath = value.text};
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
    EXPECT_FALSE(Analyze(MakeEvent({field::uid = value.text, field::ip = "198.51.100.8"})));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_THAT(CapturedLog()[0].text,
                StartsWith("abnormal_login:393 Fail to execute database [INSERT INTO first_login "
                           "(uid, timestamp) VALUES ('"));
    ExpectOnePrintableLine(CapturedLog()[0]);
    const Rows rows = Query("SELECT uid, ip, country, token FROM login ORDER BY id;");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1][0] == value.text) << "uid not stored byte for byte";
    EXPECT_EQ(rows[1][1], "198.51.100.8");
    EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
    ExpectSchemaUnchanged();
  }
}

// UNIXTIME: none of the hostile texts has a digit to convert, so none is a time: the
// event is rejected at intake with its line, and nothing is made on disk. The user's next
// event with a time is the first login, and the one after the window is judged.
TEST_F(HostileValuesTest, HostileTimesAreRejected) {
  for (const HostileValue &value : HostileValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    Json::Value result("kept");
    EXPECT_FALSE(
        Analyze(MakeEvent({field::unixtime = value.text, field::token = "secret-token"}), result));
    EXPECT_EQ(result, Json::Value("kept"));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_THAT(CapturedLog()[0].text, StartsWith("abnormal_login:112 Invalid event ["));
    ExpectOnePrintableLine(CapturedLog()[0]);
    EXPECT_THAT(CapturedLog()[0].text, Not(HasSubstr("secret-token")));
    EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
    ClearLog();
    ASSERT_TRUE(Analyze(MakeEvent({field::token = "t"})));
    EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
    EXPECT_EQ(ResultOf(MakeEvent({field::unixtime = Time(kFirst + kWindow),
                                  field::ip = "198.51.100.8", field::token = "t-new"}))
                  .size(),
              1u);
    EXPECT_THAT(CapturedLog(), IsEmpty());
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
    EXPECT_FALSE(
        Analyze(MakeEvent({field::ip = "192.0.2.10" + value.text, field::token = "secret-token"})));
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text.rfind("abnormal_login:112 Invalid event [", 0), 0u);
    EXPECT_EQ(CapturedLog()[0].text.find("secret-token"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
  }
}

// ---- Log lines ------------------------------------------------------------------------

struct LoggedValue {
  const char *name;
  std::string text;
  std::string in_sql;   // how it stands in a statement's literal, line 393
  std::string in_json;  // how it stands as a JSON string, line 112
  // Whether intake refuses the value as a user id (a NUL byte, more than 1 KiB) and after
  // a time's digits (more than 1 KiB): the event then ends on line 112 and reaches no
  // statement.
  bool refused_as_uid = false;
  bool refused_after_time = false;
};

const std::vector<LoggedValue> &LoggedValues() {
  static const std::string forged = "x\nabnormal_login:481 FORGED";
  static const std::string invalid = R"(\xff\xc3(\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80z)";
  static const std::string valid = "Jos\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  static const std::string c1 = R"(\xc2\x9b31m\xe2\x80\xa8x)";
  static const std::string long_cut = std::string(256, 'a') + "...[+306944 bytes]";
  static const std::string char_cut = std::string(255, 'a') + "...[+102 bytes]";
  static const std::vector<LoggedValue> values = {
      {"forged line", "x\nabnormal_login:481 FORGED", R"(x\nabnormal_login:481 FORGED)",
       R"(x\nabnormal_login:481 FORGED)"},
      {"carriage return", "x\rabnormal_login:481 FORGED", R"(x\rabnormal_login:481 FORGED)",
       R"(x\rabnormal_login:481 FORGED)"},
      {"tab", "a\tb", R"(a\tb)", R"(a\tb)"},
      {"escape sequences", "\x1b[2J\x1b[31mred", R"(\x1b[2J\x1b[31mred)",
       R"(\u001b[2J\u001b[31mred)"},
      {"DEL",
       "a\x7f"
       "b",
       R"(a\x7fb)", R"(a\x7fb)"},
      // The escaping would see the text up to the NUL, JSON has it all: intake refuses a
      // user id with a NUL, so it reaches no statement.
      {"NUL", std::string("a\0b", 3), "a", R"(a\u0000b)", true},
      {"invalid UTF-8", "\xff\xc3(\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80z", invalid, invalid},
      {"valid UTF-8", valid, valid, valid},
      {"C1 control and line separator",
       "\xc2\x9b"
       "31m\xe2\x80\xa8x",
       c1, c1},
      {"escapes as text", R"(\x0a\n)", R"(\\x0a\\n)", R"(\\x0a\\n)"},
      {"quotes", "it's \"x\"", "it''s \"x\"", R"(it's \"x\")"},
      {"300 KB", std::string(300 * 1024, 'a'), long_cut, long_cut, true, true},
      {"cut before a character", std::string(255, 'a') + "\xc3\xa9" + std::string(100, 'b'),
       char_cut, char_cut},
  };
  return values;
}

constexpr char kSecret[] = "pass-s3cret";

using LogLinesTest = HostileValuesTest;

// A user id that is no number fails the first_login INSERT, whose line carries it (one
// that intake refuses, the invalid event's line); and an invalid event's line carries its
// members.
TEST_F(LogLinesTest, AValueStandsEscapedAndCappedInTheLinesThatCarryIt) {
  for (const LoggedValue &value : LoggedValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    ClearLog();
    EXPECT_FALSE(Analyze(MakeEvent({field::uid = value.text})));
    if (value.refused_as_uid) {
      EXPECT_THAT(CapturedLog(),
                  ElementsAre(Err(R"(112 Invalid event [{"ARGS":{"IP":"192.0.2.10","UID":")" +
                                  value.in_json + R"(","USER":"alice"},"UNIXTIME":")" +
                                  Time(kFirst) + R"("}])")));
    } else {
      EXPECT_THAT(CapturedLog(),
                  ElementsAre(Err("393 Fail to execute database [INSERT INTO first_login (uid, "
                                  "timestamp) VALUES ('" +
                                  value.in_sql + "', '" + Time(kFirst) + "');]")));
    }
    ClearLog();
    EXPECT_FALSE(Analyze(
        MakeEvent({field::user = value.text, field::ip = "nowhere", field::token = kSecret})));
    EXPECT_THAT(CapturedLog(),
                ElementsAre(Err(R"(112 Invalid event [{"ARGS":{"IP":"nowhere","TOKEN":"********",)"
                                R"("UID":"1001","USER":")" +
                                value.in_json + R"("},"UNIXTIME":")" + Time(kFirst) + R"("}])")));
  }
}

// Every line that carries event text, with the value in every field it can reach: one
// printable line each, capped, the token never shown.
TEST_F(LogLinesTest, EveryLineWithEventTextIsOnePrintableLine) {
  for (const LoggedValue &value : LoggedValues()) {
    SCOPED_TRACE(value.name);
    ResetRoot();
    StoreFirstLogin();
    std::vector<LogLine> lines;
    const auto run = [&](const Json::Value &event, const char *failing) {
      faults::Reset();
      if (failing != nullptr) faults::FailExecuteOf(failing);
      ClearLog();
      Analyze(event);
      for (const LogLine &line : CapturedLog()) lines.push_back(line);
    };
    // Line 112: the value in every member, as a member name too.
    Json::Value invalid = MakeEvent(
        {field::user = value.text, field::uid = value.text, field::unixtime = value.text,
         field::ip = "nowhere" + value.text, field::token = kSecret, field::user_agent = value.text,
         field::protocol = value.text, field::is_relaypath = value.text});
    invalid["ARGS"][value.text] = value.text;
    invalid[value.text] = value.text;
    run(invalid, nullptr);
    // Line 393 for every statement with values: the user id, and the time after its digits.
    const std::string late = Time(kFirst + kWindow) + value.text;
    const EventFields hostile{field::uid = value.text, field::unixtime = Time(kFirst) + value.text,
                              field::token = kSecret};
    run(MakeEvent(hostile), "'");            // first_login SELECT, the recorder's SELECT
    run(MakeEvent(hostile), "INSERT INTO");  // both INSERTs
    const EventFields known{field::unixtime = late, field::ip = "198.51.100.8",
                            field::token = kSecret};
    run(MakeEvent(known), "SELECT * FROM login");  // the known-source query
    EventFields again = known;
    again.unixtime = Time(kFirst + kWindow + 1) + value.text;
    run(MakeEvent(again), "UPDATE login");  // the recorder's UPDATE
    faults::Reset();

    size_t statements = 0;
    for (const LogLine &line : lines) {
      SCOPED_TRACE(line.text.substr(0, 80));
      ExpectOnePrintableLine(line);
      EXPECT_THAT(line.text, Not(HasSubstr(kSecret)));
      statements += line.text.rfind("abnormal_login:393 ", 0) == 0;
    }
    // A run whose event intake refuses gives line 112 alone.
    const size_t hostile_lines = value.refused_as_uid ? 1 : 3;
    const size_t known_lines = value.refused_after_time ? 1 : 2;
    EXPECT_EQ(lines.size(), 1u + 2 * hostile_lines + 1 + known_lines)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(statements,
              (value.refused_as_uid ? 0u : 2u + 2) + (value.refused_after_time ? 0u : 1 + 1));
  }
}

// The token is masked where it stands in the template, whatever it holds and whatever
// the other values hold: equal to one of them, or quotes that look like a literal's end.
TEST_F(LogLinesTest, TheTokenIsMaskedInItsPlace) {
  const std::string tokens[] = {", ', ",    "'",          "''",
                                "1001",     "192.0.2.10", "DE",
                                "********", "@KEPA:VAR",  "t\nabnormal_login:481 FORGED"};
  for (const std::string &token : tokens) {
    SCOPED_TRACE(token);
    ResetRoot();
    ClearLog();
    faults::FailExecuteOf("INSERT INTO login");
    EXPECT_TRUE(Analyze(MakeEvent({field::token = token})));
    faults::Reset();
    faults::FailExecuteOf("FROM login");
    EXPECT_TRUE(Analyze(MakeEvent({field::token = token})));
    faults::Reset();
    QueryHistory(Paths().database, "UPDATE first_login SET timestamp = 1;");
    faults::FailExecuteOf("SELECT * FROM login");
    EXPECT_FALSE(Analyze(MakeEvent({field::token = token})));
    faults::Reset();
    EXPECT_FALSE(Analyze(MakeEvent({field::ip = "nowhere", field::token = token})));
    EXPECT_THAT(
        CapturedLog(),
        ElementsAre(
            Err("393 Fail to execute database [INSERT INTO login (uid, ip, country, token, "
                "last_timestamp) VALUES ('1001', '192.0.2.10', 'DE', '********', '" +
                Time(kFirst) + "');]"),
            Err("481 Fail to set record to database."),
            Err("393 Fail to execute database [SELECT id FROM login WHERE uid = '1001' AND ip = "
                "'192.0.2.10' AND token = '********' limit 1;]"),
            Err("481 Fail to set record to database."),
            Err("393 Fail to execute database [SELECT * FROM login WHERE uid = '1001' AND ip = "
                "'192.0.2.10' UNION ALL SELECT * FROM login WHERE uid = '1001' AND token = "
                "'********' limit 1;]"),
            Err(R"(112 Invalid event [{"ARGS":{"IP":"nowhere","TOKEN":"********","UID":"1001",)"
                R"("USER":"alice"},"UNIXTIME":")" +
                Time(kFirst) + R"("}])")));
  }
}

// Address texts that are valid but unusual are stored and reported as given.
TEST_F(HostileValuesTest, UnusualAddressTextsAreKeptAsGiven) {
  StoreFirstLogin();
  for (const char *ip :
       {"::ffff:192.0.2.10", "2001:DB8::1", "2001:0db8:0000:0000::0001", "0:0::8.8.8.8"}) {
    SCOPED_TRACE(ip);
    Json::Value result;
    ASSERT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + kWindow), field::ip = ip,
                                   field::token = std::string("tok-") + ip}),
                        result));
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["args"]["ip"].asString(), ip);
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM login WHERE ip = '") + ip + "';"),
              (Rows{{"1"}}));
  }
  ExpectSchemaUnchanged();
}

}  // namespace
}  // namespace testing_ground
