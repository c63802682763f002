// The checks that the history file and the files SQLite opens beside it are ones that
// login-history may open, made before SQLite opens any of them, so that a refusal names
// the file and why; checked_opens.h then checks each descriptor SQLite opens, so that
// nothing put at a name after these checks is used either.
//
// The rule is the project's one rule of a file of our own (own_file.h: regular, no
// symbolic link, one link, owned by the effective user). Root's login-history works on the
// history of another user by becoming that user first (history_owner.h), so the rule holds
// for root too: in a directory of root's, every file must be root's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "history_error.h"

namespace login_history {

// The companions SQLite (or the plugin's database client) opens beside the file, as
// suffixes of its name: the rollback journal, the write-ahead log and its index, and the
// client's turns side file.
inline constexpr const char *kCompanionSuffixes[] = {"-journal", "-wal", "-shm", "-turns"};

// A history in WAL mode: the plugin never sets it, and login-history does not open such a
// file (SQLite would map its shared-memory index, which the file's owner may cut under
// the mapping). Raised by HistoryDatabase; check reports it as its problem.
class WalModeError : public HistoryError {
 public:
  WalModeError(const std::string &path, const std::string &finding)
      : HistoryError(path + ": " + finding), path_(path), finding_(finding) {}
  const std::string &path() const { return path_; }
  const std::string &finding() const { return finding_; }

 private:
  std::string path_;
  std::string finding_;
};

// Takes the history's path as given (its directory's links are followed, the file's own
// name is not). Raises HistoryError, naming the file at fault and why, when the history
// is missing, a symbolic link, no regular file, has a second link or belongs to another
// user than the effective one, or when a companion that exists is any of these.
void CheckHistoryFiles(const std::string &path);

// Raises WalModeError when the history at `path` is in WAL mode: its header says so (the
// file format's write and read versions, bytes 18 and 19, are 2) or a write-ahead log
// stands beside it. A file that cannot be read here is left to SQLite's open to report.
void RefuseWalMode(const std::string &path);

// Why a companion is refused, after "<name>: ", for the refusal `error` of own_file.h
// (ELOOP, EINVAL, EMLINK, EPERM) of a file of the status `status` (null when the open
// refused it before there was any).
std::string CompanionRefusal(int error, const struct stat *status);
// Why the shared-memory index of a WAL history is never opened, after "<name>: ".
std::string WalIndexRefusal();

}  // namespace login_history
