// The record of the databases a refresh wrote, so that what removes them (the package's
// purge) takes only those and never a file an administrator put at the same name.
//
// One text file, replaced atomically (atomic_file.h) after each refresh that wrote a file:
// a comment line, then one line per database,
//     DEVICE INODE SIZE MTIME PATH
// the file's st_dev, st_ino, st_size and st_mtime (seconds) in decimal, as
// `stat -c '%d %i %s %Y' PATH` prints them, and its path. A file whose figures still
// match is the one the refresh wrote: a copy over it, a file renamed over it or an edit
// changes the inode, the modification time or the size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geoip_city_writer {

struct RecordedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string path;

  bool operator==(const RecordedFile &other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime == other.mtime && path == other.path;
  }
};

// Takes a path; gives the figures of the regular file there now (links not followed), or
// nothing when there is none. Raises nothing.
std::optional<RecordedFile> CurrentFile(const std::string &path);

// Takes the record's path; gives its entries (none when it does not exist; lines that are
// no entry are skipped). Raises nothing.
std::vector<RecordedFile> ReadRefreshRecord(const std::string &record_path);

// Takes a path and the record's entries; gives true when the file there is still the one
// an entry names.
bool IsRecordedFile(const std::string &path, const std::vector<RecordedFile> &entries);

// Takes the record's path and the paths just written: writes the record anew with those
// files' figures and the entries of other paths that still match (the directory is made,
// mode 0755, when missing). Raises ConversionError when it cannot be written.
void UpdateRefreshRecord(const std::string &record_path, const std::vector<std::string> &written);

}  // namespace geoip_city_writer
