// Times as login-history shows and reads them: Unix seconds in UTC, ISO 8601.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace login_history {

inline constexpr int64_t kSecondsPerDay = 86400;

// "2024-03-26T21:05:00Z" for 1711487100. Gives the decimal seconds for a time that
// gmtime cannot show.
std::string FormatUtc(int64_t seconds);

// Reads "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SSZ" (the Z may be left out;
// the time is UTC either way) into Unix seconds. Nothing for any other text, a field out
// of range or a day the month does not have.
std::optional<int64_t> ParseUtc(const std::string &text);

}  // namespace login_history
