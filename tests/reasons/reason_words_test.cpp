// The words of each decision, as an administrator reads them: a short history made by the
// real plugin, then one event. login-watch's way (what the history knew, read before
// Analyze, and the rules run again on it with the alert) and login-replay --explain's way
// (the backtest's decision on a copy of the same history, its known sources read on its
// own connection) must give the table's text, and the same text.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_test.h"
#include "reason_ways.h"

namespace testing_ground {
namespace {

constexpr long kLate = kFirst + kWindow + 3600;  // an hour after the learning window
constexpr char kKeyA[] = "SHA256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kKeyB[] = "SHA256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr char kKeyC[] = "SHA256:ccccccccccccccccccccccccccccccccccccccccccc";
// A key's fingerprint as sshd logs it under FingerprintHash md5.
constexpr char kMd5Key[] = "MD5:0b:2d:7e:91:c4:5a:38:f6:d2:10:9e:7b:aa:43:5c:e1";

EventFields At(long when, EventFields fields) {
  fields.unixtime = Time(when);
  fields.protocol = "SSH";
  return fields;
}

// alice with two keys from two addresses, DE and FR.
const std::vector<EventFields> kTwoKeys = {
    At(kFirst, {field::ip = "192.0.2.10", field::token = kKeyA}),
    At(kFirst + 10, {field::ip = "198.51.100.7", field::token = kKeyB}),
};
// alice with a key of each fingerprint's form, from two addresses, DE and FR.
const std::vector<EventFields> kMd5AndSha256Keys = {
    At(kFirst, {field::ip = "192.0.2.10", field::token = kMd5Key}),
    At(kFirst + 10, {field::ip = "198.51.100.7", field::token = kKeyB}),
};
// alice without tokens, from two addresses, DE and FR.
const std::vector<EventFields> kNoTokens = {
    At(kFirst, {field::ip = "192.0.2.10"}),
    At(kFirst + 10, {field::ip = "198.51.100.7"}),
};

struct Case {
  const char *name;
  std::vector<EventFields> history;
  EventFields event;
  bool alert;
  std::string words;
};

// clang-format off
const Case kCases[] = {
    {"NewKeyFromANewAddress", kTwoKeys, At(kLate, {field::ip = "203.0.113.10", field::token = kKeyC}), true,
     std::string("new key ") + kKeyC + " from a new address; known: 2 keys, 2 addresses, DE, FR"},
    {"NewTokenIsMasked", kTwoKeys, At(kLate, {field::ip = "203.0.113.10", field::token = "tk-9d61c3f08e27"}), true,
     "new token tk-9...[15] from a new address; known: 2 keys, 2 addresses, DE, FR"},
    {"NewMd5KeyIsShown", kTwoKeys, At(kLate, {field::ip = "203.0.113.10", field::token = kMd5Key}), true,
     std::string("new key ") + kMd5Key + " from a new address; known: 2 keys, 2 addresses, DE, FR"},
    {"Md5KeyIsCountedAsAKey", kMd5AndSha256Keys, At(kLate, {field::ip = "203.0.113.10", field::token = kKeyC}), true,
     std::string("new key ") + kKeyC + " from a new address; known: 2 keys, 2 addresses, DE, FR"},
    {"TokenLikeAnMd5KeyIsMasked", kMd5AndSha256Keys, At(kLate, {field::ip = "203.0.113.10", field::token = "MD5:secret"}), true,
     "new token MD5...[10] from a new address; known: 2 keys, 2 addresses, DE, FR"},
    {"KnownMd5Key", kMd5AndSha256Keys, At(kLate, {field::ip = "203.0.113.10", field::token = kMd5Key}), false,
     std::string("known key ") + kMd5Key},
    {"NewCountryWithoutToken", kNoTokens, At(kLate, {field::ip = "203.0.113.10"}), true,
     "new country JP from a new address; known: 2 addresses, DE, FR"},
    {"NewAddressWithAKnownKey", kTwoKeys, At(kLate, {field::ip = "203.0.113.10", field::token = kKeyA}), false,
     std::string("known key ") + kKeyA},
    {"NewKeyFromAKnownAddress", kTwoKeys, At(kLate, {field::ip = "198.51.100.7", field::token = kKeyC}), false,
     "known address 198.51.100.7"},
    {"KnownCountryWithoutToken", kNoTokens, At(kLate, {field::ip = "192.0.2.99"}), false, "known country DE"},
    {"LearningWindow", kTwoKeys, At(kFirst + 100, {field::ip = "203.0.113.10", field::token = kKeyC}), false,
     "learning window until 2023-11-28 22:13:20 UTC"},
    {"FirstLogin", {}, At(kFirst, {field::ip = "203.0.113.10", field::token = kKeyC}), false,
     "first login: learning window until 2023-11-28 22:13:20 UTC"},
    {"LocalAddress", kTwoKeys, At(kLate, {field::ip = "127.0.0.1", field::token = kKeyC}), false,
     "local address 127.0.0.1"},
    {"Relay", kTwoKeys, At(kLate, {field::ip = "203.0.113.10", field::token = kKeyC, field::is_relaypath = "YES"}), false,
     "through the relay service"},
    {"NeitherTokenNorCountry", kNoTokens, At(kLate, {field::ip = "233.252.0.1"}), false,
     "neither a token nor a country"},
    {"Invalid", kTwoKeys, At(kLate, {field::ip = "no address"}), false,
     "invalid event: the plugin's intake refuses it"},
};
// clang-format on

using ReasonWordsTest = PluginTest;

TEST_F(ReasonWordsTest, EachDecisionIsSaidTheSameByTheWatcherAndByExplain) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ResetRoot();
    // The data directory and the file, as the first call of the host makes them.
    ASSERT_TRUE(Analyze(MakeEvent(At(kFirst, {field::uid = "9", field::ip = "192.0.2.250"}))));
    for (const EventFields &earlier : c.history) ASSERT_TRUE(Analyze(MakeEvent(earlier)));
    const std::string copy = Paths().root + "/copy.sqlite";
    std::filesystem::copy_file(Paths().database, copy,
                               std::filesystem::copy_options::overwrite_existing);
    const Json::Value event = MakeEvent(c.event);

    const reason_ways::ReadBefore before(Paths().database, event);
    EXPECT_EQ(before.Read(), c.name != std::string("Invalid"));
    Json::Value result;
    Analyze(event, result);
    const std::string explained = reason_ways::ExplainedWords(copy, event);
    EXPECT_EQ(explained, c.words);
    ASSERT_EQ(result.isArray() && result.size() == 1, c.alert) << result.toStyledString();
    if (c.alert) {
      EXPECT_EQ(before.ReasonOf(result[0]), explained);
    }
  }
}

// The reason of an alert is unavailable, and the alert unchanged, when what was read
// before cannot be the history the plugin decided on: nothing could be read, another
// writer forgot the user's sources between the read and Analyze, or the alert is of
// another login.
TEST_F(ReasonWordsTest, AnAlertThatTheReadDoesNotExplainHasNoReason) {
  for (const EventFields &earlier : kTwoKeys) ASSERT_TRUE(Analyze(MakeEvent(earlier)));
  const Json::Value event = MakeEvent(At(kLate, {field::ip = "192.0.2.10", field::token = kKeyC}));
  EXPECT_FALSE(reason_ways::ReadBefore(Paths().root + "/none.sqlite", event).Read());
  const reason_ways::ReadBefore before(Paths().database, event);
  ASSERT_TRUE(before.Read());
  EXPECT_TRUE(before.SourceFound());  // a known address: no alert expected
  {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(Paths().database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM login WHERE uid = 1001;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  Json::Value result;
  ASSERT_TRUE(Analyze(event, result));
  ASSERT_TRUE(result.isArray() && result.size() == 1u);
  const Json::Value alert = result[0];
  EXPECT_EQ(before.ReasonOf(alert), reason_ways::Unavailable());
  EXPECT_EQ(reason_ways::ReasonUnread(event, alert), reason_ways::Unavailable());
  // What was read for another login of the user (another address) explains no alert of
  // this one, though it would explain that login's.
  const Json::Value other =
      MakeEvent(At(kLate, {field::ip = "203.0.113.10", field::token = kKeyC}));
  EXPECT_EQ(reason_ways::ReadBefore(Paths().database, other).ReasonOf(alert),
            reason_ways::Unavailable());
  EXPECT_EQ(result[0], alert);
}

}  // namespace
}  // namespace testing_ground
