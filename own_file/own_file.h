// The one rule of "a file of our own", for every program and library of the project that
// opens a file of the login history or beside it (the plugin's store, the database
// client's turns side file, login-history, the package's change of owner): a regular
// file, not reached through a symbolic link, with one link, owned by the user who opens it.
// A name that breaks it may be another user's doing: a symbolic link or a second hard link
// would have the writes land in some other file, a FIFO would block the opener for ever.
//
// A layer of the kind of the system calls it is made of: 0 or a descriptor, or -1 with
// errno, never a raise. Plain C and POSIX, so that a library the appliance replaces (the
// database client's stand-in) compiles it in without depending on anything else of ours.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace own_file {

// Takes the status of a name (lstat, fstatat without following) or of an opened
// descriptor (fstat). Gives 0 when it is a file of `user`'s own; else the errno that says
// why not: ELOOP for a symbolic link, EINVAL for anything else that is no regular file (a
// FIFO, a directory, a socket, a device), EMLINK for a second hard link, EPERM when
// another user owns it.
int Refusal(const struct stat &status, uid_t user);

// True when `error` is one of the four that Refusal gives (something stands at the name
// that is not to be used), rather than an error of the system call.
bool IsRefusal(int error);

// What a name's status says it is when it is no regular file, in words for a message: "a
// symbolic link", "a FIFO", "a directory", "a socket", "a character device", "a block
// device", or "not a regular file". Raises nothing.
const char *KindOf(mode_t mode);

// Opens `name` (relative to the directory open at `directory`, or AT_FDCWD) with `flags`
// and `mode` as Open does, but checks nothing: for a caller that judges the opened
// descriptor itself (by Refusal against an owner of its choice, or keeping a refused
// descriptor open). Gives the descriptor, or -1 with errno as open(2) gives it, EINVAL in
// place of its answers to a directory, a socket or a device without a driver.
int OpenEntry(int directory, const char *name, int flags, mode_t mode);

// Opens `name` (relative to the directory open at `directory`, or AT_FDCWD) with `flags`
// and, when they hold O_CREAT, `mode`, never following a symbolic link at the name and
// never waiting on a FIFO (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC are added), and
// checks the opened descriptor itself by Refusal, so that nothing swapped in at the name
// after an earlier check is used. Gives the descriptor, which the caller closes, with
// O_NONBLOCK still set (nothing changes for a regular file), and its status in `status`
// when given. Else -1 with errno: Refusal's four (open(2)'s own answers to a symbolic link,
// a directory, a socket or a device without a driver are turned into them), or as open(2)
// or fstat(2) give it.
int Open(int directory, const char *name, int flags, mode_t mode, uid_t user,
         struct stat *status = nullptr);

}  // namespace own_file
