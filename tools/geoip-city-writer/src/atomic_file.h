// A file that appears at its path complete or not at all.
//
// The path is resolved first (output_target.h): a symbolic link is followed and its final
// target replaced; anything but a regular file or a missing name is refused. The bytes go
// to a temporary file in the target's directory (so the final rename stays on one file
// system); Commit() flushes it to disk, gives it the replaced file's owner and mode (when
// the process may; 0644 for a new file), renames it over the target and syncs the
// directory. A reader of the target path sees the old file or the new one, never a part.
// Until Commit() succeeds the owner removes the temporary file when destroyed, so a failed
// conversion leaves neither a half file nor a stray temp file behind; after
// RemoveTempFileOnSignals() a SIGINT, SIGTERM or SIGHUP does the same, for up to
// kSignalCleanupFiles files being written at once, before the process dies of it.
#pragma once

#include <cstddef>
#include <string>

#include "output_target.h"

namespace geoip_city_writer {

// The temporary files at once that a signal removes (a refresh writes two).
constexpr int kSignalCleanupFiles = 4;

class AtomicFile {
 public:
  // Resolves `path` and creates the temporary file "<target>.tmp-XXXXXX". Raises
  // ConversionError (with the system's reason) when the target is refused or the
  // temporary file cannot be made.
  explicit AtomicFile(const std::string &path);
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  // Appends bytes. Raises ConversionError on a write error.
  void Write(const unsigned char *data, std::size_t size);

  // Gives the file the replaced file's owner and mode (or 0644), syncs it and closes it,
  // so that only the rename is left (several files can so be made ready before any is
  // renamed). Raises ConversionError on failure (the temporary file is then removed by the
  // destructor). Write() may not follow.
  void Sync();

  // Sync() unless done, then renames the file to the target and syncs the directory.
  // Raises ConversionError on failure (the temporary file is then removed by the
  // destructor).
  void Commit();

  const std::string &TempPath() const noexcept { return temp_path_; }
  const std::string &TargetPath() const noexcept { return target_.path; }

 private:
  OutputTarget target_;
  std::string temp_path_;
  int fd_ = -1;
  bool synced_ = false;
  bool committed_ = false;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored) that remove the
// temporary file of the AtomicFile being written, if any, then let the signal kill the
// process as it would have. For programs; call once before writing.
void RemoveTempFileOnSignals();

}  // namespace geoip_city_writer
