#include "kepacore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#define KEPA_EXPORT __attribute__((visibility("default")))

namespace {

// mkdir -p for `path`: the leaf first, then, when a parent is missing, the parent
// recursively and the leaf again. EEXIST is turned into ENOTDIR when what stands at
// `path` is not a directory.
int MakeDirectory(const std::string &path, bool make_parents, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return 0;
  if (errno == EEXIST) {
    struct stat info;
    errno = (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ? EEXIST : ENOTDIR;
    return -1;
  }
  if (errno != ENOENT || !make_parents) return -1;

  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return -1;
  const std::string::size_type slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return -1;
  const std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  if (MakeDirectory(parent, true, mode) != 0 && errno != EEXIST) return -1;
  return mkdir(path.c_str(), mode) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

KEPA_EXPORT int KEPAFSMkdirP(const char *path, const char *owner, int make_parents,
                             int reserved1, int reserved2, mode_t mode) {
  if (path == nullptr || *path == '\0' || owner != nullptr || reserved1 != 0 ||
      reserved2 != 0) {
    errno = EINVAL;
    return -1;
  }
  return MakeDirectory(path, make_parents != 0, mode);
}

KEPA_EXPORT int TRUVCFileTouch(const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info;
  int result = 0;
  if (fstat(fd, &info) != 0) {
    result = -1;
  } else if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    result = -1;
  } else if (futimens(fd, nullptr) != 0) {
    result = -1;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

}  // extern "C"
