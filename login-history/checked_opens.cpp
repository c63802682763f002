#include "checked_opens.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "history_error.h"
#include "history_files.h"
#include "own_file.h"

namespace login_history {
namespace {

using SystemOpen = int (*)(const char *, int, int);

SystemOpen system_open = nullptr;
std::string history;           // the history's name as SQLite opens it
std::string refused;           // RefusedOpen()
struct stat history_file {};   // the history as first opened (st_ino 0: not yet)
bool history_checked = false;  // HistoryOpenWasChecked()

bool EndsWith(const std::string &text, const char *suffix) {
  const std::string tail(suffix);
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int Refuse(const std::string &name, int error, const std::string &why) {
  refused = name + ": " + why;
  errno = error;
  return -1;
}

// The open SQLite's unix VFS makes. SQLite's own flags are kept; O_NOFOLLOW, O_NONBLOCK,
// O_NOCTTY and O_CLOEXEC are added for the history's names.
int CheckedOpen(const char *path, int flags, int mode) {
  const std::string name(path);
  const bool history_name = name == history || name.rfind(history + "-", 0) == 0;
  if (!history_name) return system_open(path, flags, mode);
  if (EndsWith(name, "-shm")) {
    return Refuse(name, EACCES, WalIndexRefusal());
  }
  const int fd = own_file::OpenEntry(AT_FDCWD, path, flags, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int error = errno;
    if (!own_file::IsRefusal(error)) return -1;
    return Refuse(name, error, CompanionRefusal(error, nullptr));
  }
  struct stat status {};
  const int refusal = fstat(fd, &status) != 0 ? errno : own_file::Refusal(status, geteuid());
  if (refusal == 0) {
    if (name == history && history_file.st_ino == 0) {
      history_file = status;
      history_checked = true;
    }
    return fd;
  }
  // A second name of the history itself stays open: closing a descriptor of that file
  // would let go of the POSIX locks that SQLite holds on it. The command ends at once.
  const bool same_as_history = history_file.st_ino != 0 && status.st_dev == history_file.st_dev &&
                               status.st_ino == history_file.st_ino;
  if (!same_as_history) close(fd);
  return Refuse(name, refusal, CompanionRefusal(refusal, &status));
}

// The name SQLite's VFS makes of `name` and opens (its xFullPathname: "." and ".."
// resolved, repeated slashes folded, links followed), so that the checks compare the very
// text SQLite opens; `name` itself when the VFS cannot make one (its open then fails).
std::string NameAsOpened(sqlite3_vfs *vfs, const std::string &name) {
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  const int made = vfs->xFullPathname(vfs, name.c_str(), vfs->mxPathname + 1, full.data());
  if (made != SQLITE_OK && made != SQLITE_OK_SYMLINK) return name;
  full.resize(full.find('\0'));
  return full;
}

}  // namespace

void CheckEveryOpenOf(const std::string &resolved_history) {
  sqlite3_vfs *const vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) {
    throw HistoryError(resolved_history + ": SQLite's file layer cannot be checked (no unix VFS)");
  }
  if (system_open == nullptr) {
    system_open = reinterpret_cast<SystemOpen>(vfs->xGetSystemCall(vfs, "open"));
    if (system_open == nullptr ||
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(CheckedOpen)) !=
            SQLITE_OK) {
      system_open = nullptr;
      throw HistoryError(resolved_history + ": SQLite's open cannot be replaced by a checked one");
    }
  }
  history = NameAsOpened(vfs, resolved_history);
  refused.clear();
  history_file = {};
  history_checked = false;
}

std::string RefusedOpen() { return refused; }

bool HistoryOpenWasChecked() { return history_checked; }

}  // namespace login_history
