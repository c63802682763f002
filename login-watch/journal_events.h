// The journal's past logins as JSON Lines login events, for login-replay --journal: the
// same parsers and trust rule as login-watch, from the oldest entry to the newest.
#pragma once

#include <memory>
#include <string>

#include "journal_reader.h"
#include "login_filter.h"

namespace login_watch {

// The name of the input that reads the journal of `directory` (the system's when empty):
// a text that no file name can be, since it starts with a NUL byte.
std::string JournalInputName(const std::string &directory);
// Whether `name` is such a name; sets `directory` when it is.
bool IsJournalInputName(const std::string &name, std::string &directory);

// Owns a JournalReader positioned at the oldest entry.
class JournalEvents {
 public:
  // Opens the journal as JournalReader does (both daemons, their default units, the key
  // as SSH token); `say` gets the lines about forgeries and unknown accounts. Raises
  // JournalError.
  JournalEvents(const std::string &directory, std::function<void(const std::string &)> say);

  // The next login's event as one compact JSON line; false after the newest entry
  // (having said the forgeries not yet said). Raises JournalError.
  bool NextLine(std::string &line);

 private:
  JournalReader reader_;
  LoginFilter logins_;
};

}  // namespace login_watch
