#include "history_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "history_error.h"

namespace login_history {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string TypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// The history itself: regular, no link, one name. Gives its status.
struct stat CheckHistoryEntry(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT)
      throw HistoryError(path + ": no such file (login-history never creates it)");
    throw HistoryError(path + ": " + std::strerror(errno));
  }
  if (S_ISLNK(status.st_mode)) {
    throw HistoryError(path + ": is a symbolic link; name the file itself");
  }
  if (!S_ISREG(status.st_mode)) throw HistoryError(path + ": not a regular file");
  if (status.st_nlink != 1) {
    throw HistoryError(path + ": has " + std::to_string(status.st_nlink) +
                       " hard links; login-history opens only a file with one name");
  }
  return status;
}

// Root may work on another user's history only in that user's own directory.
void CheckOwner(const std::string &path, uid_t owner) {
  const uid_t user = geteuid();
  if (owner == user) return;
  const std::string belongs = path + ": belongs to uid " + std::to_string(owner) +
                              ", not to the user running login-history (uid " +
                              std::to_string(user) + ")";
  if (user != 0) throw HistoryError(belongs);
  const std::string directory = path.substr(0, path.find_last_of('/') + 1);
  struct stat status {};
  if (stat(directory.empty() ? "." : directory.c_str(), &status) != 0 || status.st_uid != owner ||
      (status.st_mode & kWritableByOthers) != 0) {
    throw HistoryError(belongs +
                       ", and its directory is not that user's alone; root works on another "
                       "user's history only in the directory that user owns and alone may write");
  }
}

void CheckCompanion(const std::string &path, uid_t owner) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throw HistoryError(path + ": " + std::strerror(errno));
  }
  const std::string refused =
      "; SQLite would open it beside the history, so login-history does not";
  if (S_ISLNK(status.st_mode)) throw HistoryError(path + ": is a symbolic link" + refused);
  if (!S_ISREG(status.st_mode)) {
    throw HistoryError(path + ": is " + TypeName(status.st_mode) + ", not a regular file" +
                       refused);
  }
  if (status.st_nlink != 1) {
    throw HistoryError(path + ": has " + std::to_string(status.st_nlink) + " hard links" + refused);
  }
  if (status.st_uid != owner) {
    throw HistoryError(path + ": belongs to uid " + std::to_string(status.st_uid) +
                       ", not to the history's owner (uid " + std::to_string(owner) + ")" +
                       refused);
  }
}

}  // namespace

uid_t CheckHistoryFiles(const std::string &path) {
  const struct stat status = CheckHistoryEntry(path);
  CheckOwner(path, status.st_uid);
  for (const char *suffix : kCompanionSuffixes) CheckCompanion(path + suffix, status.st_uid);
  return status.st_uid;
}

}  // namespace login_history
