// The login history as plain SQLite reads it: from the plugin's file, or from a disk image
// of it (disk_models.h) laid down in a directory of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "disk_models.h"

namespace reliability {

struct HistoryState {
  enum class Outcome {
    kNoFile,   // no database file
    kRead,     // opened, integrity "ok", every row read (no tables: none)
    kDamaged,  // it could not be opened or read, or its integrity check failed
  };
  Outcome outcome = Outcome::kNoFile;
  std::string problem;  // kDamaged: the integrity check's text or SQLite's error
  // login.id -> uid, ip, country, token, last_timestamp, separated by '\x1f'
  std::map<int64_t, std::string> logins;
  std::map<std::string, std::string> first_logins;  // uid -> timestamp
  // ReadImage, ReadImageFromFiles: opening it rolled a hot journal back into the database
  // (the database's bytes changed).
  bool rolled_back = false;
};

// Reads the history file `database` with SQLite's own unix VFS (never the recording one):
// opened for writing when `writable`, so that a hot journal beside it is rolled back as
// any later connection would; then PRAGMA integrity_check and every row of `login` and
// `first_login`. Never creates the file.
HistoryState ReadHistory(const std::string &database, bool writable);

// Reads `image` as ReadHistory does, writable, with SQLite serving its two files from
// memory (a VFS of this process's own, "image", that holds the files of the calling
// thread's current image: reads, writes, truncations and deletions as a file system
// would do them, locks that always succeed for the one connection); no file is written.
// Safe to call from several threads at once.
HistoryState ReadImage(const DiskImage &image);

// The same with the image written into `directory` (an existing directory of the
// caller's own) as "login.sqlite" and "login.sqlite-journal", replacing what an earlier
// image left there, and read by ReadHistory: slower, for a check of ReadImage.
HistoryState ReadImageFromFiles(const DiskImage &image, const std::string &directory);

}  // namespace reliability
