#include "store/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // O_PATH: the checks need no read right on the directory, only its entries' metadata.
  fd_ = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return -1;
  struct stat info;
  if (fstat(fd_, &info) != 0) return -1;
  user_ = geteuid();
  if (info.st_uid != user_ || (info.st_mode & kWritableByOthers) != 0) return Refuse(EPERM);
  return 0;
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
