// The decimal conversion of times, the one the plugin makes of every time text: the
// event's time at intake and the first-login time read back from the history. strtoul in
// base 10: leading blanks and a sign accepted, a minus sign negating modulo 2^64, trailing
// non-digits ignored.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace abnormal_login {

// The answer of the conversion of one time text, for a caller that decides on it.
struct DecimalTime {
  uint64_t value;  // the time when `error` is 0, else 0
  int error;       // 0; EINVAL when no digit can be read; ERANGE when above 2^64 - 1
};

// Converts `text` with errno cleared just before the call; raises nothing.
inline DecimalTime ConvertDecimalTime(const std::string &text) {
  static_assert(sizeof(unsigned long) == sizeof(uint64_t), "strtoul converts 64 bits");
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(begin, &end, 10);
  if (end == begin) return {0, EINVAL};
  if (errno == ERANGE) return {0, ERANGE};
  return {value, 0};
}

// The largest time that intake takes: the history's time columns are INTEGER columns,
// which store a decimal text up to 2^63 - 1 as an integer but a larger one as a real
// number (9.22337203685478e+18), read back as another time (9). So is a text whose digits
// go beyond 2^63 - 1 after a minus sign.
inline constexpr uint64_t kLargestTime = 9223372036854775807u;  // 2^63 - 1

// Whether `text`, which ConvertDecimalTime converts, gives a time that the history stores
// as it is: from 0 to kLargestTime read as a signed number, so that neither a minus sign
// (which would make a time above kLargestTime of it) nor digits beyond 2^63 - 1 are
// taken. Raises nothing.
inline bool IsStorableTime(const std::string &text) {
  static_assert(sizeof(long long) == sizeof(int64_t), "strtoll converts 64 bits");
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return errno != ERANGE && value >= 0;
}

// Whether `text`, which ConvertDecimalTime converts, goes on after its digits as SQLite's
// numeric text does: a decimal point (with or without digits after it), an exponent (an
// "e" or "E", a sign or none, and at least one digit), or both, then only blanks. SQLite's
// INTEGER affinity stores such a text as the number it reads, which is another than the
// one the conversion stops at (1.8000001e9 is stored as 1800000100, read here as 1; 1e19
// as a real number, read back as 1): intake refuses it, so that the time a decision uses
// is the time the history stores. Another text after the digits ("5s", "5.x", "5e") stays
// text in the history and converts there as here. Reads `text` up to its first NUL byte,
// as the statement that stores it does. Raises nothing.
inline bool HasFractionOrExponent(const std::string &text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const char *at = text.c_str();
  while (blank(*at)) ++at;
  if (*at == '+' || *at == '-') ++at;
  while (digit(*at)) ++at;
  bool numeric_tail = false;
  if (*at == '.') {
    numeric_tail = true;
    ++at;
    while (digit(*at)) ++at;
  }
  if (*at == 'e' || *at == 'E') {
    const char *exponent = at + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (!digit(*exponent)) return false;  // no exponent: the whole text stays text
    numeric_tail = true;
    at = exponent;
    while (digit(*at)) ++at;
  }
  while (blank(*at)) ++at;
  return numeric_tail && *at == '\0';
}

// The time of `text`, for a stage that fails when it does not convert: raises
// std::invalid_argument("stoul") when no digit can be read and std::out_of_range("stoul")
// when the value exceeds 2^64 - 1.
inline uint64_t ParseDecimalTime(const std::string &text) {
  const DecimalTime time = ConvertDecimalTime(text);
  if (time.error == EINVAL) throw std::invalid_argument("stoul");
  if (time.error == ERANGE) throw std::out_of_range("stoul");
  return time.value;
}

}  // namespace abnormal_login
