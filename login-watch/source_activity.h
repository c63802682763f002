// What `login-watch --status` says of each login source: whether its daemon's unit is
// installed and its daemon runs, and when the journal last received a login of it (and,
// for smbd, any audit of an authentication), looked for from the journal's end backwards
// over at most a bounded number of the daemon's entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "login_sources.h"

namespace login_watch {

// The most entries of a daemon's unit that the look back reads.
inline constexpr unsigned kLookBackEntries = 20000;

struct SourceActivity {
  std::string name;  // "ssh" or "smb"
  std::string unit;  // its daemon's unit
  bool unit_installed = false;
  bool daemon_runs = false;
  uint64_t last_login_usec = 0;  // 0: none found
  uint64_t last_audit_usec = 0;  // smb: the last authentication audit, failed ones too
  unsigned long looked_at = 0;   // the daemon's entries read
  bool cut_short = false;        // the look back stopped at its bound
};

// Takes the journal directory (empty: the system's journal) and the sources; gives one
// activity for each enabled source. The journal is read through the trust rule
// (JudgeEntry): only the daemon's own entries count. Raises JournalError when the journal
// cannot be opened or read.
std::vector<SourceActivity> LookAtSources(const std::string &journal_dir,
                                          const SourceSettings &sources,
                                          unsigned limit = kLookBackEntries);

// Whether a unit file named `unit` is installed (/etc, /run, /lib or /usr/lib's
// systemd/system), and whether a process whose name (comm) is `name` runs.
bool UnitInstalled(const std::string &unit);
bool ProcessRuns(const std::string &name);

}  // namespace login_watch
