// The journal's past logins as the plugin's login events, for login-replay --journal: the
// same parsers and trust rule as login-watch, from the oldest entry to the newest.
#pragma once

#include <json/value.h>

#include <functional>
#include <memory>
#include <string>

#include "journal_reader.h"
#include "login_filter.h"

namespace login_watch {

// Owns a JournalReader positioned at the oldest entry.
class JournalEvents {
 public:
  // How often an account lookup that failed (LoginFilter::Take's std::system_error) is
  // tried again, after a wait of kRetryWait, kRetryWait x 4, ..., before the reading fails.
  static constexpr int kLookupRetries = 3;
  static constexpr std::chrono::milliseconds kRetryWait{50};

  // Opens the journal as JournalReader does, with the sources of `settings` (by default
  // every source, its default unit, the key as SSH token); `say` gets the lines about
  // journal files that cannot be read, forgeries, unreadable entries and unknown
  // accounts. Raises JournalError.
  JournalEvents(const std::string &directory, std::function<void(const std::string &)> say,
                std::string passwd_file = "/etc/passwd", SourceSettings settings = {});

  // The next login's event (LoginEvent), written into `event` in place (FillLoginEvent);
  // false after the newest entry (having said the forgeries not yet said). Raises
  // JournalError when the journal cannot be read, or when an account cannot be looked up
  // after kLookupRetries more tries (its message says which and why).
  bool NextEvent(Json::Value &event);
  // The bytes of the entries' texts read so far.
  unsigned long long BytesRead() const { return bytes_read_; }

 private:
  JournalReader reader_;
  LoginFilter logins_;
  unsigned long long bytes_read_ = 0;
};

}  // namespace login_watch
