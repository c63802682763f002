// A preload library (LD_PRELOAD) that ends its process with SIGKILL right after the N-th
// fsync or fdatasync of the process returned, N from ABNORMAL_LOGIN_KILL_AT_SYNC (unset or
// 0: never): a crash at a chosen point between two of the process's syncs, with what was
// synced before on the disk and nothing after it. A test that draws N at random over a
// run's syncs crashes the run at every kind of point, however fast the disk. Not for
// sanitizer builds, whose runtime must come first.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using SyncFunction = int (*)(int);

unsigned long KillAt() {
  static const unsigned long at = [] {
    const char *text = std::getenv("ABNORMAL_LOGIN_KILL_AT_SYNC");
    return text != nullptr ? std::strtoul(text, nullptr, 10) : 0ul;
  }();
  return at;
}

std::atomic<unsigned long> syncs{0};

int SyncThenMaybeKill(const char *name, int fd) {
  const auto real = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) std::abort();
  const int status = real(fd);
  if (KillAt() != 0 && ++syncs == KillAt()) kill(getpid(), SIGKILL);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  return SyncThenMaybeKill("fsync", fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  return SyncThenMaybeKill("fdatasync", fd);
}
