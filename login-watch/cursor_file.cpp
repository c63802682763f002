#include "cursor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "state_error.h"

namespace login_watch {
namespace {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

[[noreturn]] void Fail(const std::string &what, const std::string &path) {
  throw StateError("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

void SyncDirectory(const std::string &directory) {
  Descriptor dir{open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0 || fsync(dir.fd) != 0) Fail("sync the directory", directory);
}

std::optional<std::string> LoadCursor(const std::string &directory) {
  const std::string path = directory + "/cursor";
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("open", path);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read", path);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

void StoreCursor(const std::string &directory, const std::string &cursor) {
  const std::string path = directory + "/cursor";
  const std::string temp = path + ".tmp";
  {
    Descriptor file{open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) Fail("create", temp);
    const std::string line = cursor + "\n";
    size_t written = 0;
    while (written < line.size()) {
      const ssize_t put = write(file.fd, line.data() + written, line.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail("write", temp);
      written += static_cast<size_t>(put);
    }
    if (fsync(file.fd) != 0) Fail("sync", temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) Fail("rename " + temp + " to", path);
  SyncDirectory(directory);
}

}  // namespace login_watch
