// The seam of login-watch's state files: every system call by which the state module
// (state_files.h, cursor_file.h, outbox.h) makes, changes or syncs a file or directory of
// the state directory goes through one of these, and through nothing else. Each forwards
// to the system call of its name and gives what it gives (a value, or -1 with errno).
//
// They have C names and are defined in a source of their own, so that a test executable
// linked with the linker's --wrap=<name> (tests/support/state_calls.cmake) puts its own
// __wrap_<name> in front of every call: to record the operations for the power-cut disk
// models, to fail a call with an errno, or to leave one out (a negative control). Reads
// (pread, fstat) and closes are no operations on the disk and stay plain calls.
#pragma once

#include <sys/types.h>

extern "C" {

// openat(2). `flags` as the caller gives them (the state module adds its own).
int StateOpenAt(int directory, const char *name, int flags, mode_t mode);
// mkdirat(2).
int StateMkdirAt(int directory, const char *name, mode_t mode);
// write(2), at the descriptor's offset (the end for O_APPEND).
ssize_t StateWrite(int fd, const void *data, size_t size);
// ftruncate(2).
int StateTruncate(int fd, off_t size);
// fsync(2): a file's data and size, or a directory's entries.
int StateSync(int fd);
// fdatasync(2): a file's data and size.
int StateDataSync(int fd);
// renameat(2) within one directory.
int StateRenameAt(int directory, const char *from, const char *to);
// unlinkat(2).
int StateUnlinkAt(int directory, const char *name, int flags);

}  // extern "C"
