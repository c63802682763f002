// The page's text from outside: escaped as HTML text and as JSON in a script element, never
// markup; --since's dates; a page of hostile names holds only its own elements.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "html_text.h"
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

}  // namespace
}  // namespace ledger_page
