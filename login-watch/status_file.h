// The running watcher's status, for `login-watch --status`: the file "status" of the state
// directory, one JSON object, replaced atomically (written to "status.tmp", renamed over
// "status") when what it shows changed: at the start, when the learning from the past
// ends, at each alert, when a login starts or ends waiting, at most every kStatusEvery for
// the counts of logins, and at the stop. It is not synced: after a crash or a power cut it
// may lag or be missing, which costs a status line, never a login or an alert. The file is
// opened, bounded and replaced as every state file is (state_files.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "login_sources.h"

namespace login_watch {

inline constexpr std::chrono::seconds kStatusEvery{10};
inline constexpr off_t kStatusLimit = 65536;

struct WatchStatus {
  long pid = 0;
  bool stopped = false;       // written by a run that ended
  uint64_t started_usec = 0;  // the run's start
  uint64_t written_usec = 0;
  SourceSettings sources;
  std::string channels;  // where alerts go, in words: "the journal, the hook /usr/local/..."
  // Counts since the start and of the day (`day`, the server's local date YYYY-MM-DD; a
  // run started on the same day goes on from the count of the one before).
  std::string day;
  unsigned long long analysed = 0, alerts = 0, analysed_today = 0, alerts_today = 0;
  // The first start's learning from the past: under way, or what it learned.
  bool learning = false;
  unsigned long long learned_logins = 0, learned_users = 0, learned_alerts = 0;
  size_t pending = 0;  // alerts in the outbox that a channel has not taken yet
  // The login the watcher waits at (its analysis failed), when one waits.
  bool waiting = false;
  uint64_t waiting_since_usec = 0;
  unsigned waiting_tries = 0;
  std::string waiting_reason;
  // The hook's last failure, as it was said, and when (0: none in this run).
  std::string hook_failure;
  uint64_t hook_failure_usec = 0;
};

// The status as the file's JSON text, and back. ParseStatus gives nothing for a text that
// is no such object (a file cut short); the members it lacks keep their defaults.
std::string StatusText(const WatchStatus &status);
std::optional<WatchStatus> ParseStatus(const std::string &text);

// Replaces "<directory>/status" (through "status.tmp", made afresh with O_EXCL). Raises
// StateError.
void StoreStatus(const std::string &directory, const WatchStatus &status);
// The stored status; nothing when there is none or it cannot be parsed. Raises StateError
// when the file is no state file of login-watch's own (state_files.h) or cannot be read.
std::optional<WatchStatus> LoadStatus(const std::string &directory);

// The server's local date of `usec` µs since the epoch, YYYY-MM-DD.
std::string LocalDay(uint64_t usec);

}  // namespace login_watch
