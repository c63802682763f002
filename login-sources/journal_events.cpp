#include "journal_events.h"

#include <system_error>
#include <thread>
#include <utility>

#include "login_sources.h"

namespace login_watch {

JournalEvents::JournalEvents(const std::string &directory,
                             std::function<void(const std::string &)> say, std::string passwd_file,
                             SourceSettings settings)
    : reader_(directory, settings), logins_(std::move(settings), say, std::move(passwd_file)) {
  for (const std::string &line : reader_.UnreadableFiles()) say(line);
  reader_.StartAtOldest();
}

bool JournalEvents::NextEvent(Json::Value &event) {
  while (const auto entry = reader_.Next()) {
    bytes_read_ += entry->message.size() + 1;
    for (int attempt = 0;; ++attempt) {
      try {
        if (const auto login = logins_.Take(*entry)) {
          FillLoginEvent(login->login, login->uid, event);
          return true;
        }
        break;
      } catch (const std::system_error &error) {
        // The passwd database could not be asked: the login is neither analysed nor
        // skipped as of an unknown account; tried again a few times, then the run fails.
        if (attempt == kLookupRetries) {
          throw JournalError(std::string(error.what()) + " (tried " +
                             std::to_string(kLookupRetries + 1) + " times)");
        }
        std::this_thread::sleep_for(kRetryWait * (1 << (2 * attempt)));
      }
    }
  }
  logins_.Flush(true);
  return false;
}

}  // namespace login_watch
