// The passwd database as login-history asks it: the uid of a user name given on the
// command line (getpwnam_r), and the name of each uid it prints (getpwuid_r), through
// whatever /etc/nsswitch.conf names (/etc/passwd, LDAP, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "stored_value.h"

namespace login_history {

// The uid of the account named `name`. Raises HistoryError naming it when no account has
// that name, and, with the error's text, when the lookup itself fails (a directory
// service that does not answer, no descriptor left, ...).
int64_t UidOfAccount(const std::string &name);

// One lookup of a uid: the account's name, or nothing when no account has the uid; `error`
// is the errno of a lookup that failed (0 when it did not).
struct AccountLookup {
  std::optional<std::string> name;
  int error = 0;
};
// Looks `uid` up. A value that no uid_t can hold (negative, or from 2^32 - 1 on, the
// "no uid" of chown) has no account, without a lookup.
AccountLookup LookUpUid(int64_t uid);

// The names of the uids a command prints, each looked up once per run (at most
// kMostKept kept at a time, so that memory stays bounded however many users the history
// holds). After a lookup fails no other is made: the names not yet known are left out,
// and failure() says why. Not thread-safe.
class AccountNames {
 public:
  static constexpr size_t kMostKept = 10000;

  // The name of the account of `uid` (a stored uid): nothing for a uid no account has, for
  // a stored value that is no number, and once a lookup has failed.
  std::optional<std::string> NameOf(const StoredValue &uid);
  // The message of the lookup that failed, or empty text when none did.
  const std::string &failure() const { return failure_; }

 private:
  std::unordered_map<int64_t, std::optional<std::string>> kept_;
  std::string failure_;
};

}  // namespace login_history
