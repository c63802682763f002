/*
 * Turns a user name into its uid as text through getpwnam_r, and keeps the answers in a map where
 * each carries its own expiry. A cached request first has ForgetIfChanged compare the watched
 * file's signature with the one kept, which empties the map on a difference; then it uses a live
 * answer or asks the database again. The caller passes in the time, so all expiry follows that
 * clock.
 */
#include "account_uid.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace login_watch {

std::optional<std::string> AccountUid(const std::string &user) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd *found = nullptr;
    const int error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. A buffer of 4096 doubles eight times to reach 1 MiB;
    // ERANGE at that size falls through to the raise below, so the loop ends.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == 0 && found != nullptr) return std::to_string(found->pw_uid);
    if (error == 0 || error == ENOENT || error == ESRCH) return std::nullopt;
    throw std::system_error(error, std::generic_category(),
                            "cannot look up the account " + user + " in the passwd database");
  }
}

bool AccountCache::Signature::operator==(const Signature &other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified_ns == other.modified_ns && changed_ns == other.changed_ns;
}

AccountCache::AccountCache(std::string watched) : watched_(std::move(watched)) {}

AccountCache::Signature AccountCache::WatchedSignature() const {
  Signature signature;
  struct stat info {};
  // The default size of -1 fits no existing file, so a file that vanishes or returns counts as
  // changed, while two looks at a missing file compare equal.
  if (stat(watched_.c_str(), &info) != 0) return signature;  // gone: a signature of its own
  signature.device = info.st_dev;
  signature.inode = info.st_ino;
  signature.size = info.st_size;
  signature.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  signature.changed_ns = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return signature;
}

void AccountCache::ForgetIfChanged(Clock::time_point now) {
  // A time earlier than the last check also leads to a new look.
  if (checked_at_ && now - *checked_at_ < kCheckInterval && now >= *checked_at_) return;
  checked_at_ = now;
  const Signature current = WatchedSignature();
  if (current == signature_) return;
  signature_ = current;
  answers_.clear();
}

std::optional<std::string> AccountCache::Uid(const std::string &user, Clock::time_point now) {
  ForgetIfChanged(now);
  const auto kept = answers_.find(user);
  if (kept != answers_.end() && now < kept->second.until) return kept->second.uid;
  std::optional<std::string> uid = AccountUid(user);  // a raise keeps nothing
  // Empties the whole map, even when the name is already in it and only its answer has expired.
  if (answers_.size() >= kMaxAccounts) answers_.clear();
  answers_[user] = Answer{uid, now + (uid ? kFoundLifetime : kMissingLifetime)};
  return uid;
}

}  // namespace login_watch
