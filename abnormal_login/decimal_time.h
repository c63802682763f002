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
