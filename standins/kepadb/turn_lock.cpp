#include "turn_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kepadb {

int OpenTurnLock(const std::string &directory) {
  return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Turn::Turn(int lock) {
  if (lock < 0) return;
  int status;
  while ((status = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (status == 0) held_ = lock;
}

Turn::~Turn() {
  if (held_ >= 0) flock(held_, LOCK_UN);
}

}  // namespace kepadb
