#include "kepacore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <string>

#define KEPA_EXPORT __attribute__((visibility("default")))

namespace {

// What stands at `path`, which mkdir found taken: -1 with errno EEXIST for a directory,
// ENOTDIR for anything else, or stat's own errno when the entry cannot be followed (a
// dangling symbolic link gives ENOENT, a loop ELOOP).
int ExistingEntry(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  errno = S_ISDIR(info.st_mode) ? EEXIST : ENOTDIR;
  return -1;
}

// Makes a new entry (a directory made, a file renamed into place) durable. An entry lives
// in its parent directory, which only an fsync of that directory writes out: without it a
// power cut can take away an entry whose call had returned, and with a directory all that
// later calls put below it. Called on the creation paths alone, never for an entry that
// was there already. Gives 0, or -1 with errno of the open or the fsync.
int SyncParentOf(const std::string &path) {
  std::string parent = ".";
  const std::string::size_type end = path.find_last_not_of('/');
  const std::string::size_type slash =
      end == std::string::npos ? std::string::npos : path.find_last_of('/', end);
  if (slash != std::string::npos) parent = path.substr(0, slash == 0 ? 1 : slash);
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = fsync(fd);
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

// mkdir -p for `path`, the leaf first. The leaf is looked at before anything is made, so
// that the common case, a directory that is there already, costs one stat and nothing
// else; a missing leaf is made, and only when its parent is missing too is the parent
// made (recursively) and the leaf again. Each directory made is synced into its parent
// before the next step, so a returned call's directories survive a power cut.
int MakeDirectory(const std::string &path, bool make_parents, mode_t mode) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    errno = S_ISDIR(info.st_mode) ? EEXIST : ENOTDIR;
    return -1;
  }
  if (errno != ENOENT) return -1;  // ENOTDIR above the leaf, EACCES, ...
  if (mkdir(path.c_str(), mode) == 0) return SyncParentOf(path);
  if (errno == EEXIST) return ExistingEntry(path);  // made by someone else meanwhile
  if (errno != ENOENT || !make_parents) return -1;

  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return -1;
  const std::string::size_type slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return -1;
  const std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  if (MakeDirectory(parent, true, mode) != 0 && errno != EEXIST) return -1;
  if (mkdir(path.c_str(), mode) == 0) return SyncParentOf(path);
  return errno == EEXIST ? ExistingEntry(path) : -1;
}

// The database file is locked with POSIX advisory locks (SQLite's), which belong to the
// process and all go when the process closes any descriptor of the file: an open and
// close here, while another thread of the process holds a lock on the file, would let
// other processes write the file at the same time. So the touch never opens the file at
// its path. An existing file gets its times set by path; a missing one is made under a
// temporary name, closed, and only then renamed into place, and its directory synced (the
// file is made outside SQLite, which syncs the directory for the journals it makes but not
// for the database file).

// Sets the times of the regular file `path`, which the caller may write, to now. A
// symbolic link is refused (ELOOP), as open(2) with O_NOFOLLOW would refuse it: touching
// it would reach a file elsewhere.
int TouchExisting(const char *path) {
  struct stat info;
  if (lstat(path, &info) != 0) return -1;
  if (S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  // As an open for writing would: a file the caller may not write is refused.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return -1;
  return utimensat(AT_FDCWD, path, nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

// Makes the empty file `path` (mode 0600); fails with EEXIST when something is there.
// The new file is renamed into place, so that it never has a second link (a caller that
// checks the file's link count meanwhile sees one); a file system that cannot rename
// without replacing gets a link and an unlink instead.
int CreateMissing(const char *path) {
  std::string temporary = std::string(path) + ".touch-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return -1;
  close(fd);
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path, RENAME_NOREPLACE) == 0) {
    return SyncParentOf(path);
  }
  int placed = -1;
  if (errno == EINVAL || errno == ENOSYS) placed = link(temporary.c_str(), path);
  const int saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return placed == 0 ? SyncParentOf(path) : -1;
}

}  // namespace

extern "C" {

KEPA_EXPORT int KEPAFSMkdirP(const char *path, const char *owner, int make_parents, int reserved1,
                             int reserved2, mode_t mode) {
  if (path == nullptr || *path == '\0' || owner != nullptr || reserved1 != 0 || reserved2 != 0) {
    errno = EINVAL;
    return -1;
  }
  return MakeDirectory(path, make_parents != 0, mode);
}

KEPA_EXPORT int TRUVCFileTouch(const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return -1;
  }
  if (TouchExisting(path) == 0) return 0;
  if (errno != ENOENT) return -1;
  if (CreateMissing(path) == 0) return 0;
  // Made by another caller in the meantime: touch that one.
  if (errno == EEXIST) return TouchExisting(path);
  return -1;
}

}  // extern "C"
