// A preload library (LD_PRELOAD) that makes every fsync and fdatasync of a process take
// ABNORMAL_LOGIN_SLOW_SYNCS times as long as the real call did (4 when unset; a factor of
// 1 or less leaves the syncs as they are), and then ABNORMAL_LOGIN_SYNC_DELAY_MS
// milliseconds longer (0 when unset): after the real sync returns, the calling thread
// sleeps for the rest. The factor models a slower disk, the fixed delay one whose every
// sync waits for the device (a disk array's cache flush, a network block device). The suite runs
// under it as on a slower disk (scripts/slow-machine-tests.sh), so that a test that passes only at
// this machine's speed shows. Not for sanitizer builds, whose runtime must come first.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using SyncFunction = int (*)(int);

double Factor() {
  static const double factor = [] {
    const char *text = std::getenv("ABNORMAL_LOGIN_SLOW_SYNCS");
    return text != nullptr && *text != '\0' ? std::atof(text) : 4.0;
  }();
  return factor;
}

// The real `name` behind this library, then the sleep that makes it `Factor` times slower.
std::chrono::microseconds AddedDelay() {
  static const std::chrono::microseconds delay = [] {
    const char *text = std::getenv("ABNORMAL_LOGIN_SYNC_DELAY_MS");
    const double ms = text != nullptr && *text != '\0' ? std::atof(text) : 0.0;
    return std::chrono::microseconds(ms > 0 ? static_cast<long>(ms * 1000) : 0);
  }();
  return delay;
}

int SlowSync(const char *name, int fd) {
  const auto real = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) std::abort();
  const auto start = std::chrono::steady_clock::now();
  const int status = real(fd);
  if (Factor() > 1.0) {
    std::this_thread::sleep_for((std::chrono::steady_clock::now() - start) * (Factor() - 1.0));
  }
  if (AddedDelay().count() > 0) std::this_thread::sleep_for(AddedDelay());
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  return SlowSync("fsync", fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  return SlowSync("fdatasync", fd);
}
