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

int Open(int directory, const char *name, int flags, mode_t mode, uid_t user, struct stat *status) {
  const int fd =
      openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    // A directory, a socket or a device without a driver at the name: no regular file.
    if (errno == EISDIR || errno == ENXIO || errno == ENODEV) errno = EINVAL;
    return -1;
  }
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

}  // namespace own_file
