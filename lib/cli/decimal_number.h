// The whole numbers of the commands' command lines (user ids, row ids, days, percents).
// Header-only, like cli_program.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// `text` as a number when it holds only decimal digits (no sign, no space) and its value
// is at most `largest`; else nothing.
inline std::optional<int64_t> ParseDecimal(const std::string &text, int64_t largest) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace cli
