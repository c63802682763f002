#include "store/trusted_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace abnormal_login {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

int Refuse(int error) {
  errno = error;
  return -1;
}

}  // namespace

int CheckDataDirectory(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) return Refuse(ENOTDIR);
  if (info.st_uid != geteuid() || (info.st_mode & kWritableByOthers) != 0) return Refuse(EPERM);
  return 0;
}

int CheckOwnFile(const char *path) {
  struct stat info;
  if (lstat(path, &info) != 0) return errno == ENOENT ? 0 : -1;
  if (S_ISLNK(info.st_mode)) return Refuse(ELOOP);
  if (!S_ISREG(info.st_mode)) return Refuse(EINVAL);
  if (info.st_nlink != 1) return Refuse(EMLINK);
  if (info.st_uid != geteuid()) return Refuse(EPERM);
  const mode_t mode = info.st_mode & 07777;
  if ((mode & ~kOwnerReadWrite) == 0) return 0;
  // The entry was seen to be our own regular file, and nobody else may change the
  // directory's entries, so chmod by path reaches that file.
  return chmod(path, mode & kOwnerReadWrite);
}

}  // namespace abnormal_login
