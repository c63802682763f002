/*
 * Opens, reads, writes and syncs the files of the state directory, and turns whatever goes wrong
 * into a StateError that names the path. TakeStateDirectory has to run first, since it may change
 * the effective user, and OpenStateFile later compares a file's owner with that user. A caller
 * then opens the directory, opens files relative to its descriptor, and passes the descriptors to
 * the read and write functions. StateDescriptor closes each one when it goes, also when a check
 * throws.
 */
#include "state_files.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "act_as_owner.h"
#include "own_file.h"
#include "state_calls.h"
#include "state_error.h"

namespace login_watch {
namespace {

constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

[[noreturn]] void Fail(const std::string &what, const std::string &path, int error) {
  throw StateError("cannot " + what + " " + path + ": " + std::strerror(error));
}

using own_file::KindOf;

[[noreturn]] void NotARegularFile(const std::string &path, mode_t mode) {
  throw StateError(path + " is " + KindOf(mode) + ", not a regular file");
}

[[noreturn]] void TooLarge(const std::string &path, off_t limit, const std::string &size) {
  throw StateError(path + " is larger than " + std::to_string(limit) + " bytes" + size +
                   "; a state file of login-watch is never that large");
}

// The supplementary groups that the service is given (SupplementaryGroups=), so that root
// acting as the service's user reads the journal as the service does.
std::vector<gid_t> ServiceGroups() {
  // A group entry that does not fit this buffer makes getgrnam_r fail, which gives the same empty
  // list as a system without the group.
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group *found = nullptr;
  if (getgrnam_r("systemd-journal", &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {};
  }
  return {entry.gr_gid};
}

}  // namespace

StateDescriptor::~StateDescriptor() {
  if (fd_ >= 0) close(fd_);
}

// Closes the descriptor held before taking the other's, and leaves the other at -1, so that each
// descriptor is closed once. Assigning an object to itself must change nothing, or it would close
// the descriptor it keeps.
StateDescriptor &StateDescriptor::operator=(StateDescriptor &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StateDescriptor OpenStateDirectory(const std::string &directory) {
  StateDescriptor dir(
      StateOpenAt(AT_FDCWD, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.valid()) Fail("open the state directory", directory, errno);
  return dir;
}

StateDescriptor OpenStateFile(int dir_fd, const std::string &directory, const char *name, int flags,
                              mode_t mode, off_t limit, bool *created) {
  const std::string path = directory + "/" + name;
  bool made = false;
  int fd = -1;
  if ((flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
    // Made when missing; whether this open made it decides the directory sync.
    fd = StateOpenAt(dir_fd, name, flags | O_EXCL | kNoSurprises, mode);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = StateOpenAt(dir_fd, name, flags | kNoSurprises, mode);
  } else {
    fd = StateOpenAt(dir_fd, name, flags | kNoSurprises, mode);
    made = fd >= 0 && (flags & O_CREAT) != 0;
  }
  if (fd < 0) {
    // Kept because the fstatat below can overwrite errno before the message is made.
    const int error = errno;
    if (error == ENOENT && (flags & O_CREAT) == 0) return StateDescriptor();
    // A link (ELOOP), a directory (EISDIR), a socket or a device without a driver (ENXIO,
    // ENODEV): say what is there.
    struct stat there {};
    // EEXIST gets here when the caller itself asked for O_EXCL. If a regular file stands there,
    // the plain "cannot open" message follows instead.
    if ((error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV ||
         error == EEXIST) &&
        fstatat(dir_fd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)) {
      NotARegularFile(path, there.st_mode);
    }
    Fail("open", path, error);
  }
  StateDescriptor file(fd);
  struct stat status {};
  // The checks look at the opened descriptor and not at the name, so a file put under the name
  // afterwards does not change what was checked.
  if (fstat(fd, &status) != 0) Fail("look at", path, errno);
  if (!S_ISREG(status.st_mode)) NotARegularFile(path, status.st_mode);
  if (status.st_nlink != 1) {
    throw StateError(path + " has " + std::to_string(status.st_nlink) +
                     " hard links, not one: its bytes would also be another file's");
  }
  if (status.st_uid != geteuid()) {
    throw StateError(path + " belongs to uid " + std::to_string(status.st_uid) + ", not to uid " +
                     std::to_string(geteuid()) + ", who runs login-watch");
  }
  if (status.st_size > limit) {
    TooLarge(path, limit, " (" + std::to_string(status.st_size) + " bytes)");
  }
  // Set only once the checks have passed; a missing file or a refusal leaves the caller's value as
  // it was.
  if (created != nullptr) *created = made;
  return file;
}

std::string ReadStateFile(int fd, const std::string &path, off_t limit) {
  std::string text;
  char buffer[65536];
  for (;;) {
    // One byte past the bound tells a file that grew past it.
    const size_t room = static_cast<size_t>(limit) + 1 - text.size();
    // Reads at explicit offsets, so the result starts at the file's first byte wherever the
    // descriptor's offset stands, and that offset does not move.
    const ssize_t got =
        pread(fd, buffer, std::min(sizeof buffer, room), static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read", path, errno);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > static_cast<size_t>(limit)) TooLarge(path, limit, "");
  }
  return text;
}

void WriteStateFile(int fd, const std::string &path, const std::string &bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked; the loop goes on from the first byte not yet written.
    const ssize_t put = StateWrite(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("write", path, errno);
    written += static_cast<size_t>(put);
  }
}

void SyncStateDirectory(int dir_fd, const std::string &directory) {
  if (StateSync(dir_fd) != 0) Fail("sync the directory", directory, errno);
}

void TakeStateDirectory(const std::string &directory) {
  if (StateMkdirAt(AT_FDCWD, directory.c_str(), 0700) == 0) {
    // A new directory is kept only once its parent is synced.
    std::string trimmed = directory;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // Without the trimming, "/var/x/" would give "/var/x" as its parent and the wrong directory
    // would be synced. A bare name such as "state" has no parent path, so "." stands in.
    const std::filesystem::path name(trimmed);
    const std::string parent =
        name.has_parent_path() ? name.parent_path().string() : std::string(".");
    SyncStateDirectory(OpenStateDirectory(parent).get(), parent);
  } else if (errno != EEXIST) {
    Fail("make the state directory", directory, errno);
  }
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) Fail("look at the state directory", directory, errno);
  if (!S_ISDIR(status.st_mode)) {
    throw StateError("the state directory " + directory + " is " + KindOf(status.st_mode) +
                     ", not a directory");
  }
  const act_as_owner::Outcome outcome =
      act_as_owner::ActAsOwnerOf(status, geteuid() == 0 ? ServiceGroups() : std::vector<gid_t>());
  switch (outcome.kind) {
    case act_as_owner::Outcome::Kind::kUnchanged:
    case act_as_owner::Outcome::Kind::kBecameOwner: return;
    case act_as_owner::Outcome::Kind::kWritableByOthers:
    case act_as_owner::Outcome::Kind::kNoAccount:
      throw StateError("the state directory " + directory + ": " + act_as_owner::Explain(outcome) +
                       "; root uses another user's state directory only as that user, and only "
                       "one that user alone may write");
    case act_as_owner::Outcome::Kind::kFailed:
      throw StateError("the state directory " + directory + ": " + act_as_owner::Explain(outcome));
  }
}

}  // namespace login_watch
