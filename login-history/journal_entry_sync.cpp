#include "journal_entry_sync.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "history_error.h"

namespace login_history {
namespace {

sqlite3_vfs *base = nullptr;  // the VFS under this one
sqlite3_vfs vfs{};

// A file as it stands at a name: its device, inode and birth time. A file removed and
// made again at the name, even on a reused inode, has another birth time.
struct FileIdentity {
  uint32_t dev_major = 0, dev_minor = 0;
  uint64_t ino = 0;
  int64_t born_sec = 0;
  uint32_t born_nsec = 0;
  bool operator==(const FileIdentity &other) const {
    return dev_major == other.dev_major && dev_minor == other.dev_minor && ino == other.ino &&
           born_sec == other.born_sec && born_nsec == other.born_nsec;
  }
};

// The identity of the regular file at `name` (no link followed); false when there is
// none or the file system gives no birth time.
bool IdentityOf(const char *name, FileIdentity &identity) {
  struct statx status {};
  if (statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &status) !=
          0 ||
      (status.stx_mask & (STATX_TYPE | STATX_INO | STATX_BTIME)) !=
          (STATX_TYPE | STATX_INO | STATX_BTIME) ||
      !S_ISREG(status.stx_mode)) {
    return false;
  }
  identity = {status.stx_dev_major, status.stx_dev_minor, status.stx_ino, status.stx_btime.tv_sec,
              status.stx_btime.tv_nsec};
  return true;
}

// Syncs the directory that holds `name`: true when it was opened and synced.
bool SyncDirectoryOf(const std::string &name) {
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : name.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// The journal whose directory entry this process has synced since it was made.
std::mutex mutex;
std::string synced_name;
FileIdentity synced_file;

// Whether the journal at `name` is a file whose entry this process has synced: the one
// synced before, or the one there now once its directory is synced here (the file the
// same before and after that sync).
bool EntryIsDurable(const char *name) {
  FileIdentity now;
  if (!IdentityOf(name, now)) return false;
  const std::lock_guard<std::mutex> hold(mutex);
  if (synced_name == name && synced_file == now) return true;
  FileIdentity after;
  if (!SyncDirectoryOf(name) || !IdentityOf(name, after) || !(after == now)) return false;
  synced_name = name;
  synced_file = now;
  return true;
}

int Open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out_flags) {
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 &&
      (flags & SQLITE_OPEN_CREATE) != 0 && EntryIsDurable(name)) {
    const int opened = base->xOpen(base, name, file, flags & ~SQLITE_OPEN_CREATE, out_flags);
    if ((opened & 0xff) != SQLITE_CANTOPEN) return opened;
    // Gone between the look and the open: made again as SQLite asks, with its sync.
  }
  return base->xOpen(base, name, file, flags, out_flags);
}

// Everything else is the VFS below's, called with its own handle (the unix VFS keeps its
// locking style in its handle).
int Delete(sqlite3_vfs *, const char *name, int sync_dir) {
  return base->xDelete(base, name, sync_dir);
}
int Access(sqlite3_vfs *, const char *name, int flags, int *result) {
  return base->xAccess(base, name, flags, result);
}
int FullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
  return base->xFullPathname(base, name, size, out);
}
void *DlOpen(sqlite3_vfs *, const char *name) { return base->xDlOpen(base, name); }
void DlError(sqlite3_vfs *, int size, char *out) { base->xDlError(base, size, out); }
void (*DlSym(sqlite3_vfs *, void *library, const char *symbol))(void) {
  return base->xDlSym(base, library, symbol);
}
void DlClose(sqlite3_vfs *, void *library) { base->xDlClose(base, library); }
int Randomness(sqlite3_vfs *, int size, char *out) { return base->xRandomness(base, size, out); }
int Sleep(sqlite3_vfs *, int micros) { return base->xSleep(base, micros); }
int CurrentTime(sqlite3_vfs *, double *now) { return base->xCurrentTime(base, now); }
int GetLastError(sqlite3_vfs *, int size, char *out) {
  return base->xGetLastError != nullptr ? base->xGetLastError(base, size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *now) {
  return base->xCurrentTimeInt64(base, now);
}
int SetSystemCall(sqlite3_vfs *, const char *name, sqlite3_syscall_ptr call) {
  return base->xSetSystemCall(base, name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs *, const char *name) {
  return base->xGetSystemCall(base, name);
}
const char *NextSystemCall(sqlite3_vfs *, const char *name) {
  return base->xNextSystemCall(base, name);
}

}  // namespace

const char *JournalEntryVfs() {
  static const char *const name = [] {
    base = sqlite3_vfs_find(nullptr);
    if (base == nullptr || base->iVersion < 3) {
      throw HistoryError("SQLite has no default file layer (no unix VFS)");
    }
    vfs.iVersion = 3;
    vfs.szOsFile = base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "login-history-journal-entry";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    vfs.xSetSystemCall = SetSystemCall;
    vfs.xGetSystemCall = GetSystemCall;
    vfs.xNextSystemCall = NextSystemCall;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
      throw HistoryError("SQLite's file layer cannot be extended (registering a VFS failed)");
    }
    return vfs.zName;
  }();
  return name;
}

void SyncJournalEntryAhead(const std::string &journal) { EntryIsDurable(journal.c_str()); }

}  // namespace login_history
