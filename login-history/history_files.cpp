#include "history_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "own_file.h"

namespace login_history {
namespace {

// What the format's header says of a WAL file: write and read versions 2.
constexpr off_t kFormatVersions = 18;
constexpr unsigned char kWalVersion = 2;

const char kBeside[] = "; SQLite would open it beside the history, so login-history does not";

std::string TypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

std::string NotTheUser(const std::string &path, uid_t owner) {
  const uid_t user = geteuid();
  std::string message = path + ": belongs to uid " + std::to_string(owner) +
                        ", not to the user running login-history (uid " + std::to_string(user) +
                        ")";
  // Root became the directory's owner unless the directory is root's (history_owner.h).
  if (user == 0) {
    message +=
        ", and its directory is not that user's alone; root works on another user's history "
        "only in the directory that user owns and alone may write";
  }
  return message;
}

// The history itself: a file of the effective user's own. Gives its status.
struct stat CheckHistoryEntry(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT)
      throw HistoryError(path + ": no such file (login-history never creates it)");
    throw HistoryError(path + ": " + std::strerror(errno));
  }
  switch (own_file::Refusal(status, geteuid())) {
    case 0: return status;
    case ELOOP: throw HistoryError(path + ": is a symbolic link; name the file itself");
    case EINVAL: throw HistoryError(path + ": not a regular file");
    case EMLINK:
      throw HistoryError(path + ": has " + std::to_string(status.st_nlink) +
                         " hard links; login-history opens only a file with one name");
    default: throw HistoryError(NotTheUser(path, status.st_uid));
  }
}

void CheckCompanion(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throw HistoryError(path + ": " + std::strerror(errno));
  }
  const int refusal = own_file::Refusal(status, geteuid());
  if (refusal != 0) throw HistoryError(path + ": " + CompanionRefusal(refusal, &status));
}

}  // namespace

std::string CompanionRefusal(int error, const struct stat *status) {
  switch (error) {
    case ELOOP: return std::string("is a symbolic link") + kBeside;
    case EINVAL:
      return "is " + (status != nullptr ? TypeName(status->st_mode) : "no regular file") +
             ", not a regular file" + kBeside;
    case EMLINK:
      return "has " + (status != nullptr ? std::to_string(status->st_nlink) : "more") +
             " hard links" + kBeside;
    default:
      return "belongs to uid " + (status != nullptr ? std::to_string(status->st_uid) : "?") +
             ", not to the history's owner (uid " + std::to_string(geteuid()) + ")" + kBeside;
  }
}

std::string WalIndexRefusal() {
  return "the shared-memory index of a history in WAL mode, which the plugin never uses; "
         "login-history does not open it";
}

void CheckHistoryFiles(const std::string &path) {
  CheckHistoryEntry(path);
  for (const char *suffix : kCompanionSuffixes) CheckCompanion(path + suffix);
}

void RefuseWalMode(const std::string &path) {
  const char kFinding[] =
      "is in WAL mode (journal_mode=WAL), which the plugin never sets; login-history does not "
      "open such a file: set it back with sqlite3 FILE 'PRAGMA journal_mode=TRUNCATE;' as its "
      "owner while the host is stopped";
  struct stat wal {};
  if (lstat((path + "-wal").c_str(), &wal) == 0) {
    throw WalModeError(path, std::string(kFinding) + " (a write-ahead log stands beside it)");
  }
  const int fd = own_file::Open(AT_FDCWD, path.c_str(), O_RDONLY, 0, geteuid());
  if (fd < 0) return;
  unsigned char versions[2] = {0, 0};
  const bool read = pread(fd, versions, sizeof versions, kFormatVersions) == sizeof versions;
  close(fd);
  if (read && (versions[0] == kWalVersion || versions[1] == kWalVersion)) {
    throw WalModeError(path, kFinding);
  }
}

}  // namespace login_history
