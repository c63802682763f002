#include "journal_events.h"

#include <utility>

#include "login_sources.h"

namespace login_watch {

std::string JournalInputName(const std::string &directory) {
  return std::string("\0journal:", 9) + directory;
}

bool IsJournalInputName(const std::string &name, std::string &directory) {
  const std::string prefix("\0journal:", 9);
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  directory = name.substr(prefix.size());
  return true;
}

JournalEvents::JournalEvents(const std::string &directory,
                             std::function<void(const std::string &)> say)
    : reader_(directory, SourceSettings()), logins_(SourceSettings(), std::move(say)) {
  reader_.StartAtOldest();
}

bool JournalEvents::NextLine(std::string &line) {
  while (const auto entry = reader_.Next()) {
    if (const auto login = logins_.Take(*entry)) {
      line = CompactJson(LoginEvent(login->login, login->uid));
      return true;
    }
  }
  logins_.Flush(true);
  return false;
}

}  // namespace login_watch
