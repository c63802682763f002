/*
 * Checks the shape of the text first, then lets mktime find the start of the day and compares the
 * fields it hands back.
 */
#include "since_date.h"

#include <cctype>
#include <ctime>

namespace ledger_page {

std::optional<int64_t> SinceDate(const std::string &text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  // With -1 mktime decides itself whether summer time holds on that day; a fixed 0 could put the
  // start an hour off.
  parts.tm_isdst = -1;
  const std::time_t start = std::mktime(&parts);
  // mktime moves an impossible date (February 30th) to another: refused.
  if (start == static_cast<std::time_t>(-1) || parts.tm_mday != day || parts.tm_mon != month - 1) {
    return std::nullopt;
  }
  return static_cast<int64_t>(start);
}

}  // namespace ledger_page
