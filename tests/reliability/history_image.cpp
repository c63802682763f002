/*
 * Reads a login history database through SQLite and reports its rows, or why it could not be read,
 * as a HistoryState. Every entry point ends in Read, which opens the database through a named VFS,
 * checks its integrity and collects the rows with EachRow. ReadHistory and ReadImageFromFiles use
 * the unix VFS on real files, while ReadImage puts its files in a map that the Memory functions
 * serve to SQLite. That map is reached through a thread-local pointer, which must be set before
 * the connection opens and stay valid until it closes.
 */
#include "history_image.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "child_process.h"

namespace reliability {
namespace {

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;

// A NULL column and an empty one both give "". The length comes from SQLite, so text with a NUL
// byte inside is kept whole.
std::string Text(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  return text != nullptr ? std::string(reinterpret_cast<const char *>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                         : "";
}

// Runs `sql` and hands each row to `row`; false with the error in `problem` on failure.
template <typename RowFunction>
bool EachRow(sqlite3 *db, const char *sql, std::string &problem, RowFunction row) {
  sqlite3_stmt *handle = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql, -1, &handle, nullptr);
  // Finalizes on every return, so no statement is left open when Read's connection closes;
  // sqlite3_close refuses while one is.
  const Statement statement(handle, sqlite3_finalize);
  if (prepared != SQLITE_OK) {
    problem = sqlite3_errmsg(db);
    return false;
  }
  int step;
  while ((step = sqlite3_step(handle)) == SQLITE_ROW) row(handle);
  // Any end but SQLITE_DONE is an error, and rows handed over before it stay with the caller.
  if (step != SQLITE_DONE) {
    problem = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

void WriteFile(const std::string &path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && WriteAll(fd, std::string(bytes));
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

// ReadHistory through the VFS `vfs`; `exists` says whether the file is there.
HistoryState Read(const std::string &database, bool exists, int flags, const char *vfs) {
  HistoryState state;
  if (!exists) return state;
  // Set ahead of the work, so each early return below reports damage; only the last step changes
  // it to kRead.
  state.outcome = HistoryState::Outcome::kDamaged;
  sqlite3 *db = nullptr;
  const int opened = sqlite3_open_v2(database.c_str(), &db, flags, vfs);
  const Connection connection(db, sqlite3_close);  // also after a failed open
  if (opened != SQLITE_OK) {
    state.problem = sqlite3_errmsg(db);
    return state;
  }
  // SQLite opens lazily: this check is the first real read of the file, so a hot journal is rolled
  // back here, before any row is collected.
  std::string integrity;
  if (!EachRow(db, "PRAGMA integrity_check;", state.problem,
               [&](sqlite3_stmt *row) { integrity += Text(row, 0); })) {
    return state;
  }
  // A sound database gives the single row "ok"; several complaints are joined without a separator.
  if (integrity != "ok") {
    state.problem = integrity;
    return state;
  }
  // Tables not made yet (a cut during the first call's schema step) read as empty.
  bool login = false;
  bool first_login = false;
  if (!EachRow(db, "SELECT name FROM sqlite_master WHERE type = 'table';", state.problem,
               [&](sqlite3_stmt *row) {
                 login = login || Text(row, 0) == "login";
                 first_login = first_login || Text(row, 0) == "first_login";
               })) {
    return state;
  }
  if (login && !EachRow(db, "SELECT id, uid, ip, country, token, last_timestamp FROM login;",
                        state.problem, [&](sqlite3_stmt *row) {
                          state.logins[sqlite3_column_int64(row, 0)] =
                              Text(row, 1) + '\x1f' + Text(row, 2) + '\x1f' + Text(row, 3) +
                              '\x1f' + Text(row, 4) + '\x1f' + Text(row, 5);
                        })) {
    return state;
  }
  if (first_login &&
      !EachRow(db, "SELECT uid, timestamp FROM first_login;", state.problem,
               [&](sqlite3_stmt *row) { state.first_logins[Text(row, 0)] = Text(row, 1); })) {
    return state;
  }
  state.outcome = HistoryState::Outcome::kRead;
  return state;
}

// The "image" VFS: the files of the calling thread's image, in memory. A file is read from
// the image's bytes until it is first changed (a rollback writes the database, truncates
// or deletes the journal); only then is it copied.
struct ImageFile {
  // A view of the caller's bytes, which must outlive this entry.
  std::string_view given;
  std::string changed{};
  bool copied = false;
  std::string_view Bytes() const { return copied ? std::string_view(changed) : given; }
  std::string &Changed() {
    if (!copied) changed.assign(given);
    copied = true;
    return changed;
  }
};
using MemoryFiles = std::map<std::string, ImageFile>;
// One pointer per thread lets a single registered VFS serve a different image in each thread.
thread_local MemoryFiles *image_files = nullptr;

// SQLite allocates szOsFile bytes and passes them around as sqlite3_file, so `base` must stay the
// first member for the casts to hold.
struct MemoryFile {
  sqlite3_file base;
  ImageFile *image;  // in *image_files, which outlives the connection
};

ImageFile &ImageOf(sqlite3_file *file) { return *reinterpret_cast<MemoryFile *>(file)->image; }

int MemoryClose(sqlite3_file *) { return SQLITE_OK; }
int MemoryRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset) {
  const std::string_view bytes = ImageOf(file).Bytes();
  const size_t start = static_cast<size_t>(offset);
  const size_t wanted = static_cast<size_t>(amount);
  // Reading 100 bytes at offset 4000 of a 4050-byte file copies 50, zeroes the other 50 and
  // reports a short read; at or past the end nothing is copied.
  const size_t got = start < bytes.size() ? std::min(wanted, bytes.size() - start) : 0;
  if (got > 0) std::memcpy(buffer, bytes.data() + start, got);
  if (got == wanted) return SQLITE_OK;
  std::memset(static_cast<char *>(buffer) + got, 0, wanted - got);  // as the unix VFS does
  return SQLITE_IOERR_SHORT_READ;
}
int MemoryWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset) {
  std::string &bytes = ImageOf(file).Changed();
  const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(amount);
  // A write past the end fills the gap with zeros: 5 bytes at offset 20 of a 10-byte file make it
  // 25 long, with bytes 10 to 19 zero.
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + offset, buffer, static_cast<size_t>(amount));
  return SQLITE_OK;
}
int MemoryTruncate(sqlite3_file *file, sqlite3_int64 size) {
  ImageOf(file).Changed().resize(static_cast<size_t>(size));
  return SQLITE_OK;
}
int MemorySync(sqlite3_file *, int) { return SQLITE_OK; }
int MemoryFileSize(sqlite3_file *file, sqlite3_int64 *size) {
  *size = static_cast<sqlite3_int64>(ImageOf(file).Bytes().size());
  return SQLITE_OK;
}
int MemoryLock(sqlite3_file *, int) { return SQLITE_OK; }
// Reports that no other connection holds a reserved lock; otherwise SQLite would take the journal
// for one in use and not roll it back.
int MemoryCheckReservedLock(sqlite3_file *, int *out) {
  *out = 0;
  return SQLITE_OK;
}
int MemoryFileControl(sqlite3_file *, int, void *) { return SQLITE_NOTFOUND; }
// As the unix VFS gives them for a file on an ordinary local file system.
int MemorySectorSize(sqlite3_file *) { return 4096; }
int MemoryDeviceCharacteristics(sqlite3_file *) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

// The entries are positional; MemoryLock stands twice, for locking and for unlocking.
const sqlite3_io_methods kMemoryMethods = {
    1,
    MemoryClose,
    MemoryRead,
    MemoryWrite,
    MemoryTruncate,
    MemorySync,
    MemoryFileSize,
    MemoryLock,
    MemoryLock,
    MemoryCheckReservedLock,
    MemoryFileControl,
    MemorySectorSize,
    MemoryDeviceCharacteristics,
    // Version 1: no shared memory, no memory-mapped reads.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int MemoryOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *out_flags) {
  // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the open
  // has succeeded.
  file->pMethods = nullptr;
  if (name == nullptr || image_files == nullptr) return SQLITE_CANTOPEN;
  auto found = image_files->find(name);
  if (found == image_files->end()) {
    if ((flags & SQLITE_OPEN_CREATE) == 0) return SQLITE_CANTOPEN;
    // A new file starts as already copied, since it has no given bytes. Adding to a std::map moves
    // no other entry, so the pointers held by open files stay valid.
    found = image_files->emplace(name, ImageFile{"", "", true}).first;
  }
  reinterpret_cast<MemoryFile *>(file)->image = &found->second;
  file->pMethods = &kMemoryMethods;
  if (out_flags != nullptr) *out_flags = flags;
  return SQLITE_OK;
}
// Deleting a missing name also succeeds. An open MemoryFile would be left pointing at the erased
// entry, so a file has to be closed before it is deleted.
int MemoryDelete(sqlite3_vfs *, const char *name, int) {
  if (image_files != nullptr) image_files->erase(name);
  return SQLITE_OK;
}
int MemoryAccess(sqlite3_vfs *, const char *name, int, int *out) {
  *out = image_files != nullptr && image_files->count(name) != 0;
  return SQLITE_OK;
}
// The name passes through unchanged because it is the key in the map; SQLite appends "-journal" to
// it to find the journal.
int MemoryFullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

// Registers the "image" VFS once (not as the default); its clock, randomness and sleep
// are the unix VFS's. It loads no extension.
void RegisterImageVfs() {
  static const bool registered = [] {
    const sqlite3_vfs *unix_vfs = sqlite3_vfs_find("unix");
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(MemoryFile));
    vfs.mxPathname = unix_vfs->mxPathname;
    vfs.zName = "image";
    vfs.xOpen = MemoryOpen;
    vfs.xDelete = MemoryDelete;
    vfs.xAccess = MemoryAccess;
    vfs.xFullPathname = MemoryFullPathname;
    vfs.xRandomness = unix_vfs->xRandomness;
    vfs.xSleep = unix_vfs->xSleep;
    vfs.xCurrentTime = unix_vfs->xCurrentTime;
    vfs.xGetLastError = unix_vfs->xGetLastError;
    vfs.xCurrentTimeInt64 = unix_vfs->xCurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  if (!registered) throw std::runtime_error("cannot register the image VFS");
}

}  // namespace

HistoryState ReadHistory(const std::string &database, bool writable) {
  return Read(database, access(database.c_str(), F_OK) == 0,
              writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, "unix");
}

HistoryState ReadImage(const DiskImage &image) {
  RegisterImageVfs();
  static const std::string kDatabase = "/image/login.sqlite";
  MemoryFiles files;
  if (image.has_database) files.emplace(kDatabase, ImageFile{image.database});
  if (image.has_journal) files.emplace(kDatabase + "-journal", ImageFile{image.journal});
  // Read closes its connection before it returns, so no open file refers to the local map once the
  // pointer is cleared.
  image_files = &files;
  HistoryState state = Read(kDatabase, image.has_database, SQLITE_OPEN_READWRITE, "image");
  image_files = nullptr;
  const auto database = files.find(kDatabase);
  // Compares contents, so a rollback that restores identical bytes does not count.
  state.rolled_back = database != files.end() && database->second.Bytes() != image.database;
  return state;
}

HistoryState ReadImageFromFiles(const DiskImage &image, const std::string &directory) {
  const std::string database = directory + "/login.sqlite";
  const std::string journal = database + "-journal";
  // Both go first: a journal left from an earlier image could otherwise be rolled back into this
  // image's database.
  unlink(database.c_str());
  unlink(journal.c_str());
  if (image.has_database) WriteFile(database, image.database);
  if (image.has_journal) WriteFile(journal, image.journal);
  HistoryState state = ReadHistory(database, true);
  // Read only after ReadHistory has closed its connection, so these are the bytes after any
  // rollback.
  std::ifstream file(database, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  state.rolled_back = image.has_database && after != image.database;
  return state;
}

}  // namespace reliability
