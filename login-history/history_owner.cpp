#include "history_owner.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "history_error.h"

namespace login_history {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string DirectoryOf(const std::string &path) {
  const std::filesystem::path name(path);
  return name.has_parent_path() ? name.parent_path().string() : ".";
}

[[noreturn]] void CannotBecome(const std::string &path, uid_t owner, const char *step) {
  throw HistoryError(path + ": cannot act as the history's owner (uid " + std::to_string(owner) +
                     "): " + step + ": " + std::strerror(errno));
}

}  // namespace

void ActAsHistoryOwner(const std::string &path) {
  if (geteuid() != 0) return;
  const std::string directory = DirectoryOf(path);
  struct stat status {};
  // No directory to look at: no history either, which the file's check then says.
  if (stat(directory.c_str(), &status) != 0) return;
  if (status.st_uid == 0) return;  // root's own directory: nothing to drop
  if ((status.st_mode & kWritableByOthers) != 0) {
    throw HistoryError(path + ": its directory belongs to uid " + std::to_string(status.st_uid) +
                       ", and its directory is not that user's alone; root works on another "
                       "user's history only in the directory that user owns and alone may write");
  }
  const uid_t owner = status.st_uid;
  if (setgroups(0, nullptr) != 0) CannotBecome(path, owner, "setgroups");
  if (setgid(status.st_gid) != 0) CannotBecome(path, owner, "setgid");
  if (setuid(owner) != 0) CannotBecome(path, owner, "setuid");
  if (geteuid() != owner || getuid() != owner || getegid() != status.st_gid || setuid(0) == 0) {
    errno = EPERM;
    CannotBecome(path, owner, "root could be had back");
  }
}

}  // namespace login_history
