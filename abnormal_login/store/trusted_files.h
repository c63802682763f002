// The checks that the data directory and the history's files are the plugin's own before
// it writes into them: a directory that others may write lets them put files of their own
// (a history to read tokens from, a link into another program's files, a FIFO that blocks
// the next call for ever) where the plugin opens its files.
//
// The directory is resolved and checked once per call, through a descriptor; each file is
// then looked at relative to that descriptor, without following a link and without opening
// it: closing a descriptor of the database file would drop the POSIX locks that the
// process's connections hold on it. Once the directory has passed, no other user can change
// its entries, so what the file checks saw stays. The rule for each file is the project's
// one rule of a file of our own (own_file.h).
//
// A layer of the kind of the system calls it is made of, and failing as they do: 0, or -1
// with errno saying why, never a raise; each caller turns errno into its own log line or
// message (store setup: "errno=<text>"; login-replay's backtest: its history error).
#pragma once

#include <sys/types.h>

#include <string>

namespace abnormal_login {

// The data directory of one call, open (O_PATH) for the checks of its files, and the
// effective user they are checked against. Closes the descriptor when it goes.
class DataDirectory {
 public:
  DataDirectory() = default;
  DataDirectory(const DataDirectory &) = delete;
  DataDirectory &operator=(const DataDirectory &) = delete;
  ~DataDirectory();

  // Opens `path`, its links followed (an administrator may have moved the directory and
  // linked it; ENAMETOOLONG for a path of PATH_MAX bytes or more), and checks it: 0 when it is a
  // directory owned by the effective user that neither group nor others may write. Else -1 with
  // errno: as open(2) gives it (ENOENT for a dangling link, ELOOP, EACCES, ENOTDIR when it is no
  // directory), EPERM when another user owns it or group or others may write it. Called once.
  int Open(const char *path);

  // 0 when nothing stands at `name` in the directory (the file step makes it), or when a
  // regular file stands there that is no symbolic link, has one link and is owned by the
  // effective user; its mode is then narrowed to owner read and write at most (0644
  // becomes 0600). Else -1 with errno: ELOOP for a symbolic link, EINVAL for anything else
  // that is no regular file (a directory, a FIFO), EMLINK for a second hard link, EPERM
  // when another user owns it; or as fstatat(2) or fchmodat(2) give it. `exists`, when
  // given, tells whether anything stands at the name. Only after Open gave 0.
  int CheckOwnFileAndNarrowMode(const char *name, bool *exists = nullptr) const;

  // The path of the file `name` in the directory that Open checked. When the directory's
  // entry was a symbolic link: through the directory's path as the kernel has it for the
  // open descriptor (its links resolved, one readlink of /proc/self/fd), so that a relink
  // of the entry after the check does not change where the path leads and the files
  // opened by it lie in the directory checked. Otherwise, and when the kernel gives no
  // absolute path (no /proc), `fallback`, the file's fixed path: it then reaches the
  // directory checked unless root replaces the directory itself or one above it (which
  // root alone may write) during the call. Only after Open gave 0; raises only when
  // memory runs out.
  std::string PathOfFile(const char *name, const char *fallback) const;

 private:
  int fd_ = -1;
  uid_t user_ = 0;
  bool linked_ = false;  // the entry at the path was a symbolic link, followed
};

// What DataDirectory::CheckOwnFileAndNarrowMode does, for `name` relative to the directory
// open at `directory` (or AT_FDCWD), against the user `user`; for a program that names a
// history file of its own choosing, whose directory it does not hold to the data
// directory's rule.
int CheckOwnFileAndNarrowModeAt(int directory, const char *name, uid_t user,
                                bool *exists = nullptr);

}  // namespace abnormal_login
