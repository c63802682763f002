// When login-replay's progress line is due and what it says, on a clock the test sets.
#include "progress_meter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace login_replay {
namespace {

using Clock = ProgressMeter::Clock;
using std::chrono::milliseconds;

constexpr unsigned long long kMiB = 1ull << 20;
const Clock::time_point kStart{};

struct Tick {
  long long at_ms;  // time since the start
  unsigned long long bytes;
  unsigned long long events;
  std::optional<std::string> shown;  // the line due then, if any
};

struct MeterCase {
  const char *name;
  std::optional<unsigned long long> total;
  bool enabled;
  std::vector<Tick> ticks;
};

class ProgressMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(ProgressMeterTest, ShowsWhatIsDueWhenItIsDue) {
  ProgressMeter meter(GetParam().total, GetParam().enabled, kStart);
  for (const Tick &tick : GetParam().ticks) {
    EXPECT_EQ(meter.Tick(tick.bytes, tick.events, kStart + milliseconds(tick.at_ms)), tick.shown)
        << "at " << tick.at_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ProgressMeterTest,
    ::testing::Values(
        MeterCase{"LargeFile",
                  100 * kMiB,
                  true,
                  {{500, 10 * kMiB, 1000, std::nullopt},  // too early: the first second
                   {2000, 50 * kMiB, 100000, "50.0 of 100.0 MiB read (50%), 50000 events/s"},
                   {2100, 51 * kMiB, 101000, std::nullopt},  // within a quarter second
                   {2250, 52 * kMiB, 112500, "52.0 of 100.0 MiB read (52%), 50000 events/s"}}},
        MeterCase{"SmallFile",
                  kMiB,
                  true,
                  {{5000, kMiB / 2, 10, std::nullopt}, {9000, kMiB, 20, std::nullopt}}},
        MeterCase{"NotATerminal", 100 * kMiB, false, {{2000, 50 * kMiB, 100000, std::nullopt}}},
        MeterCase{"PipeOfUnknownSize",
                  std::nullopt,
                  true,
                  {{2000, 8 * kMiB - 1, 100, std::nullopt},  // not large yet
                   {4000, 8 * kMiB, 200, "8.0 MiB read, 50 events/s"}}}),
    [](const ::testing::TestParamInfo<MeterCase> &param) { return std::string(param.param.name); });

// The backtest's lines when standard error is no terminal: one each period, whatever the
// input's size, with the time left from the rate so far.
TEST(ProgressMeterLinesTest, AreDueEachPeriodAndTellTheTimeLeft) {
  ProgressMeter meter(4 * kMiB, true, kStart, ProgressMeter::Display::kLines, true);
  EXPECT_EQ(meter.Tick(kMiB / 2, 10, kStart + milliseconds(9999)), std::nullopt);
  EXPECT_EQ(meter.Tick(kMiB, 100, kStart + milliseconds(10000)),
            "1.0 of 4.0 MiB read (25%), 10 events/s, about 30s left");
  EXPECT_EQ(meter.Tick(2 * kMiB, 200, kStart + milliseconds(15000)), std::nullopt);
  EXPECT_EQ(meter.Tick(2 * kMiB, 200, kStart + milliseconds(200000)),
            "2.0 of 4.0 MiB read (50%), 1 events/s, about 3m20s left");
}

}  // namespace
}  // namespace login_replay
