// The uid of an account, from the passwd database through NSS (files, LDAP, SSSD, ...),
// asked directly or through a cache that follows the database's changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace login_watch {

// Takes a user name; gives its uid as decimal text, or nothing when the passwd database
// has no such account (getpwnam_r finds none, or says ENOENT or ESRCH, which some NSS
// modules give for "not found"). Raises std::system_error with getpwnam_r's error when
// the database cannot be asked (EIO, EMFILE, EACCES, an NSS service unavailable, ...):
// that is not "no such account". Raises std::bad_alloc.
std::optional<std::string> AccountUid(const std::string &user);

// Accounts looked up once and kept: an account found until the passwd database changes
// (the watched file's device, inode, size, modification and change times, looked at no
// more than once a second) and at most kFoundLifetime (for accounts of a network
// directory, whose changes no local file shows); an account not found at most
// kMissingLifetime. A failed lookup is never kept. Holds at most kMaxAccounts names (it
// starts again empty when full). Not thread-safe.
class AccountCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFoundLifetime{600};
  static constexpr std::chrono::seconds kMissingLifetime{60};
  static constexpr std::chrono::seconds kCheckInterval{1};
  static constexpr size_t kMaxAccounts = 65536;

  // `watched`: the file whose changes end what is kept (the passwd file, or a test's).
  explicit AccountCache(std::string watched = "/etc/passwd");

  // AccountUid(user) at `now`, from the cache when it holds a live answer. Raises as
  // AccountUid does.
  std::optional<std::string> Uid(const std::string &user, Clock::time_point now);

 private:
  struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const Signature &other) const;
  };
  struct Answer {
    std::optional<std::string> uid;
    Clock::time_point until;
  };
  Signature WatchedSignature() const;
  void ForgetIfChanged(Clock::time_point now);

  std::string watched_;
  Signature signature_;
  std::optional<Clock::time_point> checked_at_;
  std::unordered_map<std::string, Answer> answers_;
};

}  // namespace login_watch
