#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "conversion_error.h"

namespace geoip_city_writer {

namespace {

// The temporary files a signal handler removes: fixed buffers, since the handler may only
// make async-signal-safe calls.
char g_signal_temp_paths[kSignalCleanupFiles][4096];
volatile std::sig_atomic_t g_signal_temp_set[kSignalCleanupFiles] = {};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTempFileAndDie(int signal_number) {
  for (int i = 0; i < kSignalCleanupFiles; ++i) {
    if (g_signal_temp_set[i] != 0) unlink(g_signal_temp_paths[i]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered when the handler returns: the process dies of it
}

// Blocks the cleanup signals while the temporary file and the handler's copy of its name
// change together.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked &) = delete;
  CleanupSignalsBlocked &operator=(const CleanupSignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

// Both with the cleanup signals blocked.
void SetSignalTemp(const std::string &path) {
  for (int i = 0; i < kSignalCleanupFiles; ++i) {
    if (g_signal_temp_set[i] != 0 || path.size() >= sizeof g_signal_temp_paths[i]) continue;
    std::memcpy(g_signal_temp_paths[i], path.c_str(), path.size() + 1);
    g_signal_temp_set[i] = 1;
    return;
  }
}

void ClearSignalTemp(const std::string &path) {
  for (int i = 0; i < kSignalCleanupFiles; ++i) {
    if (g_signal_temp_set[i] != 0 && path == g_signal_temp_paths[i]) {
      g_signal_temp_set[i] = 0;
      return;
    }
  }
}

[[noreturn]] void Fail(const std::string &what, const std::string &path, int error) {
  throw ConversionError(path + ": " + what + ": " + std::strerror(error));
}

std::string DirectoryOf(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void RemoveTempFileOnSignals() {
  for (int s : kCleanupSignals) {
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempFileAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

AtomicFile::AtomicFile(const std::string &path) : target_(ResolveOutputTarget(path)) {
  std::string pattern = target_.path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const CleanupSignalsBlocked blocked;
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) Fail("cannot create a temporary file next to it", target_.path, errno);
  temp_path_ = name.data();
  SetSignalTemp(temp_path_);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (committed_) return;
  const CleanupSignalsBlocked blocked;
  unlink(temp_path_.c_str());
  ClearSignalTemp(temp_path_);
}

void AtomicFile::Write(const unsigned char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("write error", temp_path_, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void AtomicFile::Sync() {
  if (synced_) return;
  mode_t mode = 0644;
  if (target_.exists) {
    // Owner first: changing it may clear set-id bits that the mode then restores. Who
    // may not give the file away keeps at least the group when it may.
    if (fchown(fd_, target_.info.st_uid, target_.info.st_gid) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), target_.info.st_gid) != 0) {
      // Not allowed: the new file keeps the writer's owner and group.
    }
    mode = target_.info.st_mode & 07777;
  }
  if (fchmod(fd_, mode) != 0) Fail("cannot set the file mode", temp_path_, errno);
  if (fsync(fd_) != 0) Fail("cannot sync", temp_path_, errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail("cannot close", temp_path_, errno);
  synced_ = true;
}

void AtomicFile::Commit() {
  Sync();
  {
    const CleanupSignalsBlocked blocked;
    if (std::rename(temp_path_.c_str(), target_.path.c_str()) != 0) {
      Fail("cannot rename the temporary file to it", target_.path, errno);
    }
    committed_ = true;
    ClearSignalTemp(temp_path_);
  }
  // Make the rename itself durable; the new file is in place already, so a failure here
  // is not reported.
  const int dir = open(DirectoryOf(target_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace geoip_city_writer
