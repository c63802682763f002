#include "directory_syncs.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace testing_ground::directory_syncs {
namespace {

Observer &Current() {
  static Observer observer;
  return observer;
}

using FsyncFunction = int (*)(int);

FsyncFunction RealFsync() {
  static const FsyncFunction real = [] {
    void *symbol = dlsym(RTLD_NEXT, "fsync");
    if (symbol == nullptr) {
      std::fprintf(stderr, "directory syncs: no real fsync\n");
      std::abort();
    }
    return reinterpret_cast<FsyncFunction>(symbol);
  }();
  return real;
}

// The path of the directory open as `fd`, or "" when `fd` is not a directory.
std::string DirectoryOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[4096];
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return "";
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

void Observe(Observer observer) { Current() = std::move(observer); }

}  // namespace testing_ground::directory_syncs

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using namespace testing_ground::directory_syncs;
  const int synced = RealFsync()(fd);
  if (synced != 0 || !Current()) return synced;
  const int saved = errno;
  const std::string directory = DirectoryOf(fd);
  if (!directory.empty()) Current()(directory);
  errno = saved;
  return synced;
}
