// One journal entry as the login parsers see it: the fields they read, copied out of the
// journal, so that the parsers are plain functions that tests can feed directly.
#pragma once

#include <cstdint>
#include <string>

namespace login_watch {

struct JournalEntry {
  std::string message;            // MESSAGE
  std::string uid;                // _UID (set by journald: the sender's real uid)
  std::string unit;               // _SYSTEMD_UNIT (set by journald from the sender's cgroup)
  std::string syslog_identifier;  // SYSLOG_IDENTIFIER (the sender's own claim)
  uint64_t realtime_usec = 0;     // __REALTIME_TIMESTAMP: when journald received it
  // _COMM (set by journald: the sender's process name); JournalReader reads it only for an
  // entry of a unit whose source's trust rule names a process, else leaves it empty.
  std::string comm = {};
};

}  // namespace login_watch
