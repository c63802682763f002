#include "spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "history_error.h"

namespace login_history {
namespace {

std::string TemporaryDirectory() {
  const char *directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

int OpenUnnamed(const std::string &directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = directory + "/login-history.XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

}  // namespace

SpoolFile::SpoolFile() {
  const std::string directory = TemporaryDirectory();
  const int fd = OpenUnnamed(directory);
  if (fd >= 0) stream_ = fdopen(fd, "w+");
  if (stream_ == nullptr) {
    if (fd >= 0) close(fd);
    throw HistoryError("cannot make a temporary file in " + directory + " for the output");
  }
}

SpoolFile::~SpoolFile() { std::fclose(stream_); }

void SpoolFile::Rewind() {
  if (std::fflush(stream_) != 0 || std::ferror(stream_) || std::fseek(stream_, 0, SEEK_SET) != 0) {
    throw HistoryError("cannot keep the output in a temporary file (is " + TemporaryDirectory() +
                       " full?)");
  }
}

void SpoolFile::CopyTo(std::FILE *out) {
  Rewind();
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) {
    if (std::fwrite(buffer, 1, got, out) != got) return;  // the caller reports the failed write
  }
}

}  // namespace login_history
