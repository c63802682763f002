// The checks that the data directory and the history's files are the plugin's own before
// it writes into them: a directory that others may write lets them put files of their own
// (a history to read tokens from, a link into another program's files, a FIFO that blocks
// the next call for ever) where the plugin opens its files.
//
// Every check goes by path and opens nothing: closing a descriptor of the database file
// would drop the POSIX locks that the process's connections hold on it. Once the directory
// has passed, no other user can change its entries, so what the file checks saw stays.
#pragma once

namespace abnormal_login {

// 0 when `path`, its links followed (an administrator may have moved the directory and
// linked it), is a directory owned by the effective user that neither group nor others
// may write. Else -1 with errno: as stat(2) gives it (ENOENT for a dangling link, ELOOP,
// EACCES), ENOTDIR when it is no directory, EPERM when another user owns it or group or
// others may write it.
int CheckDataDirectory(const char *path);

// 0 when nothing stands at `path` (the file step makes it), or when a regular file stands
// there that is no symbolic link, has one link and is owned by the effective user; its
// mode is then narrowed to owner read and write at most (0644 becomes 0600). Else -1 with
// errno: ELOOP for a symbolic link, EINVAL for anything else that is no regular file (a
// directory, a FIFO), EMLINK for a second hard link, EPERM when another user owns it; or
// as lstat(2) or chmod(2) give it.
int CheckOwnFile(const char *path);

}  // namespace abnormal_login
