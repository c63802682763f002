/*
 * Puts a layer between SQLite and its unix VFS that forwards each call and notes in a shared
 * recorder those that change traced files or sync them. Open decides once per file whether it is
 * traced and stores the entry number beside the real file object; the file methods find both again
 * by casting the handle SQLite passes. Deletes look up the name themselves, and directory syncs
 * arrive by a replaced system call rather than a file method. Installation sets the recorder
 * pointer before anything can call back, since the callbacks use it unchecked.
 */
#include "recording_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace reliability {
namespace {

// Null until the first install, which is also how InstallRecordingVfs knows whether the shim is
// already in place.
TraceRecorder *recorder = nullptr;
sqlite3_vfs *real_vfs = nullptr;
// Has static storage because SQLite keeps the pointer it is registered with instead of copying the
// object.
sqlite3_vfs shim_vfs;

// A file of the shim: the unix VFS's own file object follows it in the same allocation.
struct ShimFile {
  // Must stay the first member: SQLite sees only a sqlite3_file pointer, and the casts back to
  // ShimFile rely on both having the same address.
  sqlite3_file base;
  sqlite3_file *real;
  int entry;  // the traced entry, or -1 for a file that is not traced
};

sqlite3_file *Real(sqlite3_file *file) { return reinterpret_cast<ShimFile *>(file)->real; }

// Takes the shim's handle, not the real one, because the entry number sits in ShimFile. An entry
// of -1 ends here without a record, so callers need not test for it.
void RecordOf(sqlite3_file *file, DiskOpKind kind, int64_t offset = 0, std::string data = {}) {
  const int entry = reinterpret_cast<ShimFile *>(file)->entry;
  if (entry >= 0) recorder->Record({kind, entry, offset, std::move(data)});
}

int Close(sqlite3_file *file) { return Real(file)->pMethods->xClose(Real(file)); }
int Read(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
  const int rc = Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
  // Only a write reported as successful is recorded. The bytes are copied into the record because
  // the buffer belongs to SQLite and may be reused after the return.
  if (rc == SQLITE_OK) {
    RecordOf(file, DiskOpKind::kWrite, offset,
             std::string(static_cast<const char *>(buffer), static_cast<size_t>(amount)));
  }
  return rc;
}
int Truncate(sqlite3_file *file, sqlite3_int64 size) {
  const int rc = Real(file)->pMethods->xTruncate(Real(file), size);
  // The new size travels in the record's offset field, and the data stays empty.
  if (rc == SQLITE_OK) RecordOf(file, DiskOpKind::kTruncate, size);
  return rc;
}
// Recorded before it runs: the unix VFS syncs the file and then, for a journal it has just
// made, the directory, and the records keep that order.
int Sync(sqlite3_file *file, int flags) {
  RecordOf(file, DiskOpKind::kSync);
  return Real(file)->pMethods->xSync(Real(file), flags);
}
int FileSize(sqlite3_file *file, sqlite3_int64 *size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file *file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int Unlock(sqlite3_file *file, int level) {
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file *file, int *out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file *file, int op, void *argument) {
  return Real(file)->pMethods->xFileControl(Real(file), op, argument);
}
int SectorSize(sqlite3_file *file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file *file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out) {
  return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file *file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file *file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file *file, int delete_flag) {
  return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag);
}
int Fetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file *file, sqlite3_int64 offset, void *page) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

// Positional, in the order of sqlite3_io_methods. Version 3 tells SQLite that the shared memory
// methods and the xFetch pair are present.
const sqlite3_io_methods kShimMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

bool Exists(const char *path) {
  struct stat info;
  // Uses lstat, so a symbolic link counts as existing even when its target does not.
  return lstat(path, &info) == 0;
}

int Open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out_flags) {
  auto *shim = reinterpret_cast<ShimFile *>(file);
  // The real object starts right behind the ShimFile, in the extra room that szOsFile asks for.
  shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
  // SQLite passes a null name for temporary files, which are therefore not traced.
  shim->entry = name != nullptr ? recorder->EntryOf(name) : -1;
  // Has to be asked before xOpen, which may create the file. For an untraced file this is false,
  // and RecordOf then drops the create record.
  const bool existed = shim->entry >= 0 && Exists(name);
  const int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
  // SQLite closes a file whose methods are set, also after a failed open.
  shim->base.pMethods = shim->real->pMethods != nullptr ? &kShimMethods : nullptr;
  if (rc == SQLITE_OK && !existed) RecordOf(file, DiskOpKind::kCreate);
  return rc;
}

// Recorded before it runs, so that the directory sync the unix VFS may do after the unlink
// comes after it.
int Delete(sqlite3_vfs *, const char *name, int sync_directory) {
  const int entry = recorder->EntryOf(name);
  // Deleting a traced name that is not there changes nothing on disk, so it leaves no record.
  if (entry >= 0 && Exists(name)) recorder->Record({DiskOpKind::kDelete, entry});
  return real_vfs->xDelete(real_vfs, name, sync_directory);
}

int Access(sqlite3_vfs *, const char *name, int flags, int *out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}

int FullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
  return real_vfs->xFullPathname(real_vfs, name, size, out);
}

using OpenDirectoryCall = int (*)(const char *file, int *fd);
OpenDirectoryCall real_open_directory = nullptr;

// The unix VFS's "openDirectory" system call: opens the directory of `file` for a sync.
int OpenDirectory(const char *file, int *fd) {
  const int rc = real_open_directory(file, fd);
  if (rc == SQLITE_OK && recorder->recording()) {
    const std::string path = file;
    const std::string::size_type slash = path.find_last_of('/');
    // The entry looked up is the directory's, cut from the file's path: "/tmp/h/db" gives
    // "/tmp/h", "/db" gives "/" and a bare "db" gives ".".
    const int entry = recorder->EntryOf(slash == 0 || slash == std::string::npos
                                            ? std::string(slash == 0 ? "/" : ".")
                                            : path.substr(0, slash));
    if (entry >= 0) recorder->Record({DiskOpKind::kDirectorySync, entry});
  }
  return rc;
}

}  // namespace

void InstallRecordingVfs(TraceRecorder &trace_recorder) {
  const bool installed = recorder != nullptr;
  // Files already open keep the entry numbers they got from the earlier recorder, since the lookup
  // happens only in Open.
  recorder = &trace_recorder;
  // A second pass would fetch OpenDirectory itself as the real call, and it would then call itself
  // without end.
  if (installed) return;
  real_vfs = sqlite3_vfs_find("unix");
  if (real_vfs == nullptr) {
    std::fprintf(stderr, "recording VFS: no unix VFS\n");
    std::abort();
  }
  // Fetched before the override below replaces it, so that OpenDirectory has the original to
  // forward to.
  real_open_directory =
      reinterpret_cast<OpenDirectoryCall>(real_vfs->xGetSystemCall(real_vfs, "openDirectory"));
  if (real_open_directory == nullptr ||
      real_vfs->xSetSystemCall(real_vfs, "openDirectory",
                               reinterpret_cast<sqlite3_syscall_ptr>(OpenDirectory)) != SQLITE_OK) {
    std::fprintf(stderr, "recording VFS: no openDirectory system call\n");
    std::abort();
  }
  // The unix VFS's other methods do not look at the VFS object they are given.
  shim_vfs = *real_vfs;
  shim_vfs.zName = "recording";
  // SQLite allocates this many bytes per file handle. With 8-byte pointers ShimFile takes 24, so
  // the unix VFS's object begins at byte 24 and still has its full size.
  shim_vfs.szOsFile = int(sizeof(ShimFile)) + real_vfs->szOsFile;
  // The copied link is the unix VFS's place in SQLite's list; registering gives the shim its own.
  shim_vfs.pNext = nullptr;
  shim_vfs.xOpen = Open;
  shim_vfs.xDelete = Delete;
  shim_vfs.xAccess = Access;
  shim_vfs.xFullPathname = FullPathname;
  sqlite3_vfs_register(&shim_vfs, 1);
}

}  // namespace reliability
