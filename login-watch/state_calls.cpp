/*
 * Forwards the state module's opening, changing and syncing calls straight to the system, with no
 * retry and no check, so that callers handle short writes, EINTR and errno themselves.
 */
#include "state_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

int StateOpenAt(int directory, const char *name, int flags, mode_t mode) {
  return openat(directory, name, flags, mode);
}
int StateMkdirAt(int directory, const char *name, mode_t mode) {
  return mkdirat(directory, name, mode);
}
ssize_t StateWrite(int fd, const void *data, size_t size) { return write(fd, data, size); }
int StateTruncate(int fd, off_t size) { return ftruncate(fd, size); }
int StateSync(int fd) { return fsync(fd); }
int StateDataSync(int fd) { return fdatasync(fd); }
// Both names are looked up from the same directory descriptor, so a replacement stays within it.
int StateRenameAt(int directory, const char *from, const char *to) {
  return renameat(directory, from, directory, to);
}
int StateUnlinkAt(int directory, const char *name, int flags) {
  return unlinkat(directory, name, flags);
}

}  // extern "C"
