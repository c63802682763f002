#include "sync_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

std::atomic<uint64_t> syncs{0};

using SyncFunction = int (*)(int);

// The C library's definition of `name`, the next after the program's own.
SyncFunction Next(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "sync counter: no %s after the program's\n", name);
    std::abort();
  }
  return reinterpret_cast<SyncFunction>(symbol);
}

}  // namespace

uint64_t SyncsSoFar() { return syncs.load(std::memory_order_relaxed); }

}  // namespace bench

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static const bench::SyncFunction real = bench::Next("fsync");
  bench::syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static const bench::SyncFunction real = bench::Next("fdatasync");
  bench::syncs.fetch_add(1, std::memory_order_relaxed);
  return real(fd);
}
