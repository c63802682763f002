#include "own_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace own_file {

int Refusal(const struct stat &status, uid_t user) {
  if (S_ISLNK(status.st_mode)) return ELOOP;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (status.st_nlink != 1) return EMLINK;
  if (status.st_uid != user) return EPERM;
  return 0;
}

bool IsRefusal(int error) {
  return error == ELOOP || error == EINVAL || error == EMLINK || error == EPERM;
}

int OpenEntry(int directory, const char *name, int flags, mode_t mode) {
  const int fd =
      openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  // A directory, a socket or a device without a driver at the name: no regular file.
  if (fd < 0 && (errno == EISDIR || errno == ENXIO || errno == ENODEV)) errno = EINVAL;
  return fd;
}

int Open(int directory, const char *name, int flags, mode_t mode, uid_t user, struct stat *status) {
  const int fd = OpenEntry(directory, name, flags, mode);
  if (fd < 0) return -1;
  struct stat opened {};
  int error = fstat(fd, &opened) != 0 ? errno : Refusal(opened, user);
  if (error == 0) {
    if (status != nullptr) *status = opened;
    return fd;
  }
  close(fd);
  errno = error;
  return -1;
}

const char *KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

}  // namespace own_file
