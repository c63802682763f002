#include "store/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "own_file.h"

namespace abnormal_login {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

int Refuse(int error) {
  errno = error;
  return -1;
}

}  // namespace

DataDirectory::~DataDirectory() {
  if (fd_ >= 0) close(fd_);
}

int DataDirectory::Open(const char *path) {
  // The entry itself first, without following it (a trailing slash would follow it), so
  // that the common case, a directory, costs what the one open did; a link (a directory
  // moved and linked) is then followed in a second open. O_PATH: the checks need no read
  // right on the directory, only its entries' metadata.
  char entry[PATH_MAX];
  const size_t length = std::strlen(path);
  if (length == 0) return Refuse(ENOENT);
  if (length >= sizeof entry) return Refuse(ENAMETOOLONG);
  std::memcpy(entry, path, length + 1);
  for (size_t end = length; end > 1 && entry[end - 1] == '/'; --end) entry[end - 1] = '\0';
  fd_ = open(entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return -1;
  struct stat info;
  if (fstat(fd_, &info) != 0) return -1;
  if (S_ISLNK(info.st_mode)) {
    close(fd_);
    linked_ = true;
    fd_ = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return -1;
    if (fstat(fd_, &info) != 0) return -1;
  }
  if (!S_ISDIR(info.st_mode)) return Refuse(ENOTDIR);
  user_ = geteuid();
  if (info.st_uid != user_ || (info.st_mode & kWritableByOthers) != 0) return Refuse(EPERM);
  return 0;
}

std::string DataDirectory::PathOfFile(const char *name, const char *fallback) const {
  if (!linked_) return fallback;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
  char path[PATH_MAX];
  const ssize_t length = readlink(link, path, sizeof path);
  // A directory removed meanwhile reads back with " (deleted)" after it: opening by that
  // path fails, as opening the removed directory's file would.
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof path) || path[0] != '/') {
    return fallback;
  }
  std::string file(path, static_cast<size_t>(length));
  if (file.back() != '/') file += '/';
  return file + name;
}

int CheckOwnFileAndNarrowModeAt(int directory, const char *name, uid_t user, bool *exists) {
  struct stat info;
  if (exists != nullptr) *exists = false;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (exists != nullptr) *exists = true;
  if (const int refusal = own_file::Refusal(info, user); refusal != 0) return Refuse(refusal);
  const mode_t mode = info.st_mode & 07777;
  if ((mode & ~kOwnerReadWrite) == 0) return 0;
  // The entry was seen to be our own regular file, and nobody else may change the
  // directory's entries, so a chmod by name reaches that file.
  return fchmodat(directory, name, mode & kOwnerReadWrite, 0);
}

int DataDirectory::CheckOwnFileAndNarrowMode(const char *name, bool *exists) const {
  return CheckOwnFileAndNarrowModeAt(fd_, name, user_, exists);
}

}  // namespace abnormal_login
