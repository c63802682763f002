// Intake's limits: a NUL byte in USER, UID, IP or TOKEN, and a text longer than its member
// takes (1 KiB for UNIXTIME, UID, IP, PROTOCOL and ISRELAYPATH, 4 KiB for USER, 64 KiB
// for TOKEN and USERAGENT), make the event invalid: line 112, false, and no statement, no
// data directory, no row. A text of exactly its limit is analysed as any other, and NUL
// bytes in the members that are only copied into the alert stay in it.
#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A login of alice's after the learning window from a source her history does not know,
// so that an event that is analysed gives an alert.
EventFields NewSource() {
  return {field::unixtime = Time(kFirst + kWindow), field::ip = "198.51.100.8",
          field::token = "tk-new"};
}

class IntakeLimitsTest : public PluginTest {
 protected:
  // The first login of user 1001, stored from an ordinary event.
  static void StoreFirstLogin() {
    ASSERT_TRUE(Analyze(MakeEvent({})));
    ClearLog();
  }

  // The event is invalid: false, the result untouched, the one line 112, and nothing
  // asked of the store, on a fresh root (no data directory made) and on a history (its
  // rows as they were).
  static void ExpectRefused(const Json::Value &event) {
    ResetRoot();
    for (bool with_history : {false, true}) {
      SCOPED_TRACE(with_history ? "on a history" : "on a fresh root");
      if (with_history) StoreFirstLogin();
      const Rows login_rows = with_history ? LoginRows() : Rows{};
      const Rows first_login_rows = with_history ? FirstLoginRows() : Rows{};
      faults::Reset();
      ClearLog();
      Json::Value result("kept");
      EXPECT_FALSE(Analyze(event, result));
      EXPECT_EQ(result, Json::Value("kept"));
      const std::vector<LogLine> log = CapturedLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].priority, LOG_ERR);
      EXPECT_THAT(log[0].text, StartsWith("abnormal_login:112 Invalid event ["));
      EXPECT_EQ(faults::Calls("KEPAFSMkdirP") + faults::Calls("KEPADBConnect"), 0u);
      EXPECT_THAT(faults::ExecutedStatements(), IsEmpty());
      if (with_history) {
        EXPECT_EQ(LoginRows(), login_rows);
        EXPECT_EQ(FirstLoginRows(), first_login_rows);
      } else {
        EXPECT_FALSE(std::filesystem::exists(Paths().data_directory));
      }
    }
  }
};

// ---- NUL bytes ------------------------------------------------------------------------

struct NulCase {
  const char *name;
  std::string EventFields::*member;
  std::string text;
};

void PrintTo(const NulCase &nul_case, std::ostream *out) { *out << nul_case.name; }

std::string WithNul(const char *before, const char *after) {
  return std::string(before) + '\0' + after;
}

const NulCase kNulCases[] = {
    {"UserNulFirst", &EventFields::user, WithNul("", "alice")},
    {"UserNulInside", &EventFields::user, WithNul("mallory", "alice")},
    {"UidNulFirst", &EventFields::uid, WithNul("", "1001")},
    {"UidNulInside", &EventFields::uid, WithNul("1001", "zzz")},  // would be alice's uid
    {"IpNulFirst", &EventFields::ip, WithNul("", "198.51.100.8")},
    {"IpNulInside", &EventFields::ip, WithNul("198.51.100.8", "x")},
    {"TokenNulFirst", &EventFields::token, WithNul("", "tk-new")},  // would be no token
    {"TokenNulInside", &EventFields::token, WithNul("tk-fresh", "one")},
};

class NulByteTest : public IntakeLimitsTest, public ::testing::WithParamInterface<NulCase> {};

TEST_P(NulByteTest, MakesTheEventInvalid) {
  EventFields fields = NewSource();
  fields.*GetParam().member = GetParam().text;
  ExpectRefused(MakeEvent(fields));
}

INSTANTIATE_TEST_SUITE_P(Intake, NulByteTest, ::testing::ValuesIn(kNulCases),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// Two tokens that differ only after a NUL would both be stored as "tk-fresh", so the
// second login would pass as known: both are refused, nothing of them is stored, and
// "tk-fresh" itself is still a new source.
TEST_F(IntakeLimitsTest, TokensThatDifferAfterANulAreBothRefused) {
  StoreFirstLogin();
  const Rows before = LoginRows();
  EventFields fields = NewSource();
  const std::pair<const char *, const char *> logins[] = {{"198.51.100.8", "one"},
                                                          {"203.0.113.5", "two"}};
  for (const auto &[ip, after_nul] : logins) {
    fields.ip = ip;
    fields.token = WithNul("tk-fresh", after_nul);
    Json::Value result("kept");
    EXPECT_FALSE(Analyze(MakeEvent(fields), result)) << ip;
    EXPECT_EQ(result, Json::Value("kept")) << ip;
  }
  EXPECT_EQ(CapturedLog().size(), 2u);
  EXPECT_EQ(LoginRows(), before);
  fields.ip = "203.0.113.9";
  fields.token = "tk-fresh";
  EXPECT_EQ(ResultOf(MakeEvent(fields)).size(), 1u);
}

// USERAGENT, PROTOCOL and ISRELAYPATH are not stored: a NUL in them is kept, byte for
// byte, in the alert, and "YES" followed by a NUL is not the relay marker.
TEST_F(IntakeLimitsTest, NulBytesInTheCopiedMembersAreKept) {
  StoreFirstLogin();
  EventFields fields = NewSource();
  fields.user_agent = WithNul("curl/8", "x");
  fields.protocol = WithNul("", "SMB");
  fields.is_relaypath = WithNul("YES", "");
  const Json::Value result = ResultOf(MakeEvent(fields));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0]["args"]["user_agent"].asString() == fields.user_agent);
  EXPECT_TRUE(result[0]["args"]["protocol"].asString() == fields.protocol);
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

// ---- Sizes ----------------------------------------------------------------------------

struct SizeCase {
  const char *name;
  std::string EventFields::*member;
  size_t limit;
  std::string (*text)(size_t size);  // a text of `size` bytes that is otherwise valid
  const char *alert_member;          // where the alert carries it, or null
};

void PrintTo(const SizeCase &size_case, std::ostream *out) { *out << size_case.name; }

// `digits` after as many leading zeros as make `size` bytes: the same number.
std::string ZeroPadded(const std::string &digits, size_t size) {
  return std::string(size - digits.size(), '0') + digits;
}
std::string LateTime(size_t size) { return ZeroPadded(Time(kFirst + kWindow), size); }
std::string AlicesUid(size_t size) { return ZeroPadded("1001", size); }
std::string Letters(size_t size) {
  std::string text;
  while (text.size() < size) text += "ab'c\"d@KEPA:VAR ";
  text.resize(size);
  return text;
}

// No valid address is anywhere near 1 KiB long, so the limit of IP has no case of its
// own: an address that long is refused by the address checks too.
const SizeCase kSizeCases[] = {
    {"Unixtime", &EventFields::unixtime, 1024, LateTime, "timestamp"},
    {"User", &EventFields::user, 4096, Letters, "user"},
    {"Uid", &EventFields::uid, 1024, AlicesUid, "uid"},
    {"Token", &EventFields::token, 65536, Letters, "token"},
    {"Useragent", &EventFields::user_agent, 65536, Letters, "user_agent"},
    {"Protocol", &EventFields::protocol, 1024, Letters, "protocol"},
    {"Isrelaypath", &EventFields::is_relaypath, 1024, Letters, nullptr},
};

class TextSizeTest : public IntakeLimitsTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TextSizeTest, ATextOfItsLimitIsAnalysed) {
  const SizeCase &size_case = GetParam();
  StoreFirstLogin();
  EventFields fields = NewSource();
  fields.*size_case.member = size_case.text(size_case.limit);
  const Json::Value result = ResultOf(MakeEvent(fields));
  EXPECT_THAT(CapturedLog(), IsEmpty());
  ASSERT_EQ(result.size(), 1u);
  if (size_case.alert_member != nullptr) {
    EXPECT_TRUE(result[0]["args"][size_case.alert_member].asString() == fields.*size_case.member);
  }
  const Rows rows = LoginRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1][3] == fields.token) << "token not stored byte for byte";
}

TEST_P(TextSizeTest, AByteMoreMakesTheEventInvalid) {
  const SizeCase &size_case = GetParam();
  EventFields fields = NewSource();
  fields.*size_case.member = size_case.text(size_case.limit + 1);
  ExpectRefused(MakeEvent(fields));
}

INSTANTIATE_TEST_SUITE_P(Intake, TextSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// 64 MiB in any member is refused, and its line stays capped.
TEST_F(IntakeLimitsTest, AGiantTextInAnyMemberIsRefused) {
  const std::string giant(64u << 20, 't');
  for (const SizeCase &size_case : kSizeCases) {
    SCOPED_TRACE(size_case.name);
    EventFields fields = NewSource();
    fields.*size_case.member = giant;
    ExpectRefused(MakeEvent(fields));
    const std::vector<LogLine> log = CapturedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_LT(log[0].text.size(), 4096u);
  }
}

}  // namespace
}  // namespace testing_ground
