// The page's text from outside: escaped as HTML text and as JSON in a script element, never
// markup; --since's dates; a page of hostile names holds only its own elements.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "html_text.h"
#include "ledger_digest.h"
#include "report_page.h"
#include "since_date.h"

namespace ledger_page {
namespace {

TEST(LedgerPageText, EscapesHtmlText) {
  struct Case {
    const char *text;
    const char *escaped;
  };
  // clang-format off
  const Case cases[] = {
      {"alice", "alice"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"onmouseover=x '", "&quot;onmouseover=x &#39;"},
      {"a&amp;b", "a&amp;amp;b"},
      {"bad\xff byte", "bad\xEF\xBF\xBD byte"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong '/'
  };
  // clang-format on
  for (const Case &c : cases) EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
}

TEST(LedgerPageText, WritesJsonThatCannotEndItsScript) {
  struct Case {
    const char *text;
    const char *json;
  };
  // clang-format off
  const Case cases[] = {
      {"alice", "\"alice\""},
      {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext & more", "\"line\\u000anext \\u0026 more\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xff", "\"\\ufffd\""},
  };
  // clang-format on
  for (const Case &c : cases) EXPECT_EQ(JsonInScript(c.text), c.json) << c.text;
}

TEST(LedgerPageText, TakesOnlyRealDates) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(SinceDate("2026-11-01"), 1793491200);
  EXPECT_EQ(SinceDate("2024-02-29"), 1709164800);
  for (const char *bad : {"2026-02-30", "2026-13-01", "2026-1-01", "20261101", "1969-12-31",
                          "2026-11-01x", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(SinceDate(bad).has_value()) << bad;
  }
}

TEST(LedgerPageText, PageOfHostileNamesHoldsOnlyItsOwnElements) {
  LedgerDigest digest;
  digest.logins = digest.alerts = 1;
  digest.first_time = digest.last_time = 1793491200;
  UserDigest user;
  user.user = "<script>alert(1)</script>";
  user.uid = "\"><img src=x>";
  user.logins = user.alerts = 1;
  user.first_seen = user.last_seen = digest.first_time;
  user.sources.push_back({"<svg onload=alert(2)>", "F'", "SHA256:</script>", "SSH",
                          digest.first_time, digest.first_time, 1, 1});
  user.days.push_back({digest.first_time / 86400, 1, 1});
  user.countries.push_back({"F'", 1});
  digest.users.push_back(user);
  digest.alert_rows.push_back({digest.first_time, user.user, user.uid, "<svg onload=alert(2)>",
                               "F'", "SHA256:</script>", "SSH", "alert", "</script><b>x</b>",
                               "id"});
  const std::string page = RenderReportPage(digest, {"host<1>", "abc123", digest.first_time});
  // The summary's JSON and the page's own script, each opened and closed once.
  for (const char *tag : {"<script", "</script"}) {
    size_t count = 0;
    for (size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << tag;
  }
  for (const char *raw : {"<img", "<svg onload", "<b>", "host<1>"}) {
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

// A ledger file of the agreed schema in a directory of its own, removed after the test.
class LedgerFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string directory = testing::TempDir() + "ledger-page-XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    directory_ = directory;
    path_ = directory_ + "/ledger.sqlite";
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    Exec(
        "CREATE TABLE ledger_format (version INTEGER NOT NULL); INSERT INTO ledger_format "
        "VALUES (1); CREATE TABLE logins (id INTEGER PRIMARY KEY, time INTEGER NOT NULL, user "
        "TEXT NOT NULL, uid TEXT NOT NULL, address TEXT NOT NULL, country TEXT NOT NULL, token "
        "TEXT NOT NULL, protocol TEXT NOT NULL, source TEXT NOT NULL, decision TEXT NOT NULL, "
        "reason TEXT NOT NULL, alert_id TEXT);");
  }
  void TearDown() override {
    sqlite3_close(db_);
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  void Exec(const std::string &sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  void Login(int64_t time, const std::string &user, const std::string &address, bool alert) {
    static int alerts = 0;
    Exec(
        "INSERT INTO logins (time, user, uid, address, country, token, protocol, source, "
        "decision, reason, alert_id) VALUES (" +
        std::to_string(time) + ", '" + user + "', '1', '" + address +
        "', 'DE', '', 'SSH', 'ssh', 'x', 'why', " +
        (alert ? "'a" + std::to_string(++alerts) + "'" : std::string("NULL")) + ")");
  }
  std::string directory_;
  std::string path_;
  sqlite3 *db_ = nullptr;
};

TEST_F(LedgerFileTest, AggregatesSourcesAndDaysAndLeavesEarlierLoginsOut) {
  const int64_t day = 1793491200;
  Login(day - 86400, "alice", "192.0.2.1", true);  // before --since
  Login(day + 10, "alice", "192.0.2.1", false);
  Login(day + 20, "alice", "192.0.2.1", true);
  Login(day + 86400 + 5, "alice", "192.0.2.2", false);
  const LedgerDigest digest = ReadLedgerDigest(path_, day);
  EXPECT_EQ(digest.logins, 3);
  EXPECT_EQ(digest.alerts, 1);
  ASSERT_EQ(digest.users.size(), 1u);
  const UserDigest &alice = digest.users[0];
  ASSERT_EQ(alice.sources.size(), 2u);
  EXPECT_EQ(alice.sources[0].address, "192.0.2.1");  // the most used first
  EXPECT_EQ(alice.sources[0].first_seen, day + 10);
  EXPECT_EQ(alice.sources[0].last_seen, day + 20);
  EXPECT_EQ(alice.sources[0].logins, 2);
  EXPECT_EQ(alice.sources[0].alerts, 1);
  ASSERT_EQ(alice.days.size(), 2u);
  EXPECT_EQ(alice.days[0].logins, 2);
  EXPECT_EQ(alice.days[0].alerts, 1);
  ASSERT_EQ(digest.alert_rows.size(), 1u);
  EXPECT_EQ(digest.alert_rows[0].time, day + 20);
}

TEST_F(LedgerFileTest, SharesTheSourceRowsOutAmongManyUsers) {
  Exec("BEGIN");
  for (int user = 0; user < 2000; ++user) {
    for (int source = 0; source < 6; ++source) {
      Login(1793491200 + source, "u" + std::to_string(user), "10.0.0." + std::to_string(source),
            false);
    }
  }
  Exec("COMMIT");
  const LedgerDigest digest = ReadLedgerDigest(path_, 0);
  EXPECT_EQ(digest.sources_per_user, kFewestSourcesPerUser);
  ASSERT_EQ(digest.users.size(), 2000u);
  EXPECT_EQ(digest.users[0].sources.size(), kFewestSourcesPerUser);
  EXPECT_EQ(digest.users[0].sources_left_out, 1);
  EXPECT_EQ(digest.users[0].logins_left_out, 1);
}

TEST_F(LedgerFileTest, RefusesAnotherFormatVersion) {
  Exec("UPDATE ledger_format SET version = 2");
  try {
    ReadLedgerDigest(path_, 0);
    FAIL() << "no error";
  } catch (const LedgerPageError &error) {
    EXPECT_NE(std::string(error.what()).find("format version 2"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace ledger_page
