/* Stand-in for the appliance's libkepacore: directory creation and file touching.
 * The functions take NUL-terminated paths and are safe to call from any thread. */
#ifndef KEPACORE_H
#define KEPACORE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the directory `path` with `mode` (less the process umask), and, when
 * `make_parents` is non-zero, every missing directory above it with the same mode.
 * `owner` names an owner to give the new directories; null keeps the creating user.
 * `reserved1` and `reserved2` must be 0.
 * Gives 0 when the directory was made. Gives -1 and sets errno otherwise:
 *   EEXIST  the directory was there already (callers that only need it to exist take
 *           this as success);
 *   ENOTDIR something that is not a directory stands at `path` or above it;
 *   ENOENT  (or ELOOP) a symbolic link at `path` leads nowhere (or in a loop);
 *   EINVAL  a null or empty path, an owner given (not supported here), or non-zero
 *           reserved arguments;
 *   any other value as mkdir(2) gives it, or as open(2) or fsync(2) of the parent
 *           gives it when a directory it made could not be synced (the directory stays).
 * It looks at `path` itself first (one stat when the directory is there already) and
 * walks up only when a parent is missing. Every directory it makes is synced into its
 * parent (an fsync of the parent) before it goes on, so that a made directory survives a
 * power cut; a directory that is there already costs no sync. */
int KEPAFSMkdirP(const char *path, const char *owner, int make_parents, int reserved1,
                 int reserved2, mode_t mode);

/* Makes sure the regular file `path` exists: creates it empty with mode 0600 (owner only)
 * when missing, never truncates or otherwise changes its content, and sets its access and
 * modification times to now. Gives 0 on success and non-zero with errno set on failure,
 * including when `path` is a directory or any other file that is not a regular file, and
 * (ELOOP) when it is a symbolic link: a link is never followed.
 * It never opens the file at `path` (opening and closing it would drop the POSIX locks
 * that the process holds on it, SQLite's among them): a missing file is made under the
 * name "<path>.touch-XXXXXX" in the same directory and renamed into place, so that it has
 * one link throughout, and the directory is then synced, so that the new file survives a
 * power cut (a failed sync fails the call; the file stays). An existing file costs no
 * sync. */
int TRUVCFileTouch(const char *path);

#ifdef __cplusplus
}
#endif
#endif
