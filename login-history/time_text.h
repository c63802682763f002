// Times as login-history shows and reads them: Unix seconds in UTC, ISO 8601, or in the
// server's time zone (TZ, else /etc/localtime) with the zone's offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace login_history {

inline constexpr int64_t kSecondsPerDay = 86400;

// "2024-03-26T21:05:00Z" for 1711487100. Gives the decimal seconds for a time that
// gmtime cannot show.
std::string FormatUtc(int64_t seconds);

// "2026-12-25 20:51:02 +0100" for 1798228262 where TZ=Europe/Paris: the local time
// (localtime_r) with the offset from UTC that the zone had then. Gives the decimal seconds
// for a time that localtime cannot show.
std::string FormatLocal(int64_t seconds);

// The zone that times are shown in: UTC (the default) or the server's (--local-time).
enum class Zone { kUtc, kLocal };
// FormatUtc or FormatLocal.
std::string FormatTime(int64_t seconds, Zone zone);

// Reads "YYYY-MM-DD" (midnight UTC) or "YYYY-MM-DDTHH:MM:SSZ" (the Z may be left out;
// the time is UTC either way) into Unix seconds. Nothing for any other text, a field out
// of range or a day the month does not have.
std::optional<int64_t> ParseUtc(const std::string &text);

}  // namespace login_history
