// Which of the plugin's log lines login-replay shows: those at a syslog level up to a
// threshold; the others are counted by the plugin's message id ("abnormal_login:69 ..."
// is the id 69), so that a summary says what was left out.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace login_replay {

// The priority (LOG_EMERG 0 ... LOG_DEBUG 7) of syslog's level name `name` ("emerg",
// "alert", "crit", "err", "warning", "notice", "info", "debug"); nothing for another name.
std::optional<int> LogLevelNamed(const std::string &name);

// The plugin's message id at the start of `text` ("abnormal_login:69 ..."), or -1.
int MessageIdOf(const std::string &text);

// The lines left out, by message id (-1: a line without one).
class HiddenLogLines {
 public:
  void Count(const std::string &text) { ++by_id_[MessageIdOf(text)]; }
  unsigned long long Total() const;
  const std::map<int, unsigned long long> &ById() const { return by_id_; }

 private:
  std::map<int, unsigned long long> by_id_;
};

}  // namespace login_replay
