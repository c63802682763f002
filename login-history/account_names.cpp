#include "account_names.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "history_error.h"

namespace login_history {
namespace {

// The largest buffer a passwd entry gets: far above any real entry, so that a lookup that
// keeps asking for more ends.
constexpr size_t kMostBufferBytes = size_t{1} << 20;

// Calls `lookup(entry, buffer, size, result)` (getpwnam_r or getpwuid_r) with a buffer
// that grows while it is too small. Gives the account's name, or nothing with `error` 0
// when there is no such account; `error` is the errno of a lookup that failed otherwise.
template <typename Lookup>
std::optional<std::string> NameFrom(const Lookup &lookup, int &error) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 1024);
  for (;;) {
    passwd entry{};
    passwd *result = nullptr;
    error = lookup(&entry, buffer.data(), buffer.size(), &result);
    if (error == ERANGE && buffer.size() < kMostBufferBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != nullptr) {
      error = 0;
      return std::string(entry.pw_name);
    }
    // No entry: 0 is "no such account"; glibc also gives ENOENT when no service of
    // nsswitch.conf knows the key.
    if (error == ENOENT) error = 0;
    return std::nullopt;
  }
}

// `name` as a message shows it: control bytes and backslashes escaped.
std::string Quoted(const std::string &name) {
  StoredValue text;
  text.kind = StoredValue::Kind::kText;
  text.text = name;
  return "'" + CellText(text) + "'";
}

}  // namespace

int64_t UidOfAccount(const std::string &name) {
  uid_t uid = 0;
  int error = 0;
  const std::optional<std::string> found = NameFrom(
      [&](passwd *entry, char *buffer, size_t size, passwd **result) {
        const int returned = getpwnam_r(name.c_str(), entry, buffer, size, result);
        if (*result != nullptr) uid = entry->pw_uid;
        return returned;
      },
      error);
  if (found) return static_cast<int64_t>(uid);
  if (error != 0) {
    throw HistoryError("cannot look up the user " + Quoted(name) +
                       " in the passwd database: " + std::strerror(error));
  }
  throw HistoryError("no account is named " + Quoted(name) +
                     " in the passwd database (a user without one is given by uid)");
}

AccountLookup LookUpUid(int64_t uid) {
  AccountLookup lookup;
  // (uid_t)-1 is no uid; every other value of uid_t may be one.
  if (uid < 0 || uid >= static_cast<int64_t>(std::numeric_limits<uid_t>::max())) return lookup;
  lookup.name = NameFrom(
      [&](passwd *entry, char *buffer, size_t size, passwd **result) {
        return getpwuid_r(static_cast<uid_t>(uid), entry, buffer, size, result);
      },
      lookup.error);
  return lookup;
}

std::optional<std::string> AccountNames::NameOf(const StoredValue &uid) {
  if (uid.kind != StoredValue::Kind::kInteger) return std::nullopt;
  const auto kept = kept_.find(uid.integer);
  if (kept != kept_.end()) return kept->second;
  if (!failure_.empty()) return std::nullopt;
  AccountLookup lookup = LookUpUid(uid.integer);
  if (lookup.error != 0) {
    failure_ = "cannot look up the name of uid " + std::to_string(uid.integer) +
               " in the passwd database: " + std::strerror(lookup.error) +
               "; the names not looked up before it are left out";
    return std::nullopt;
  }
  if (kept_.size() >= kMostKept) kept_.clear();
  kept_.emplace(uid.integer, lookup.name);
  return lookup.name;
}

}  // namespace login_history
