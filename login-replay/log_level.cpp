/*
 * Maps level names to syslog priorities and tallies log lines by the message id parsed from their
 * start.
 */
#include "log_level.h"

#include <cstring>

namespace login_replay {

std::optional<int> LogLevelNamed(const std::string &name) {
  static const char *const kNames[] = {"emerg",   "alert",  "crit", "err",
                                       "warning", "notice", "info", "debug"};
  // The index is the priority, so the order of kNames matters: "err" gives 3.
  for (int priority = 0; priority < 8; ++priority) {
    if (name == kNames[priority]) return priority;
  }
  return std::nullopt;
}

int MessageIdOf(const std::string &text) {
  static constexpr char kPrefix[] = "abnormal_login:";
  constexpr size_t kLength = sizeof kPrefix - 1;
  if (text.compare(0, kLength, kPrefix) != 0) return -1;
  int id = 0;
  size_t at = kLength;
  // Reading at most six digits keeps id within int; "abnormal_login:69 x" stops at the space with
  // 69.
  for (; at < text.size() && at < kLength + 6 && text[at] >= '0' && text[at] <= '9'; ++at) {
    id = id * 10 + (text[at] - '0');
  }
  return at > kLength ? id : -1;
}

unsigned long long HiddenLogLines::Total() const {
  unsigned long long total = 0;
  for (const auto &entry : by_id_) total += entry.second;
  return total;
}

}  // namespace login_replay
