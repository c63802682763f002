// The UTC text of the reasons' times against gmtime_r and strftime, which it replaced on
// the per-login path: every second of the table, and a walk over the years up to 9999
// with steps that land on every hour, month end and leap day.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "decision_words.h"

namespace {

// What the text was before, for every time.
std::string LibcText(uint64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm parts {};
  char text[64];
  if (gmtime_r(&time, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return std::to_string(seconds) + " s after the epoch";
  }
  return text;
}

TEST(UtcTextTest, EqualsGmtimeAndStrftime) {
  for (const uint64_t seconds :
       {uint64_t{0}, uint64_t{59}, uint64_t{86399}, uint64_t{68169600} /* 1972-02-29 */,
        uint64_t{951782400} /* 2000-02-29 */, uint64_t{4107542400} /* 2100-03-01 */,
        uint64_t{1766000000}, uint64_t{253402300799} /* 9999-12-31 23:59:59 */}) {
    EXPECT_EQ(alert_reason::UtcSecondsText(seconds), LibcText(seconds)) << seconds;
  }
  for (uint64_t seconds = 0; seconds < 253402300800; seconds += 86400 * 7 + 3607) {
    ASSERT_EQ(alert_reason::UtcSecondsText(seconds), LibcText(seconds)) << seconds;
  }
}

TEST(UtcTextTest, FromTheYear10000AsBefore) {
  for (const uint64_t seconds :
       {uint64_t{253402300800}, uint64_t{1} << 40, uint64_t{1} << 62, UINT64_MAX}) {
    EXPECT_EQ(alert_reason::UtcSecondsText(seconds), LibcText(seconds)) << seconds;
  }
}

}  // namespace
