#include "time_text.h"

#include <ctime>

namespace login_history {
namespace {

// Reads `count` decimal digits at text[at].
bool Digits(const std::string &text, size_t at, size_t count, int &value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string FormatUtc(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  std::tm parts{};
  char text[64];
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string FormatLocal(int64_t seconds) {
  // localtime_r need not read TZ itself (POSIX); tzset does, once for the program.
  static const bool zone_read = [] {
    tzset();
    return true;
  }();
  (void)zone_read;
  const time_t time = static_cast<time_t>(seconds);
  std::tm parts{};
  char text[64];
  if (localtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string FormatTime(int64_t seconds, Zone zone) {
  return zone == Zone::kLocal ? FormatLocal(seconds) : FormatUtc(seconds);
}

std::optional<int64_t> ParseUtc(const std::string &text) {
  std::tm parts{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (text.size() > 10) {
    const bool zoned = text.size() == 20 && text[19] == 'Z';
    if ((text.size() != 19 && !zoned) || text[10] != 'T' || !Digits(text, 11, 2, hour) ||
        text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
        !Digits(text, 17, 2, second)) {
      return std::nullopt;
    }
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const time_t seconds = timegm(&parts);
  // timegm normalises 31 April into 1 May: such a day is not a date.
  if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

}  // namespace login_history
