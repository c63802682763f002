// The checks that the history file and the files SQLite opens beside it are ones that
// login-history may open, made before SQLite opens any of them: SQLite follows a link at a
// companion's name and blocks in open(2) on a FIFO, so a companion planted by another user
// would have the command write through the link or hang.
//
// The rule is the plugin's (its own files: regular, no symbolic link, one link, owned by
// the effective user), with one widening for root: the administrator may read and write
// the history of the user the host runs as, when that user owns the file, every companion
// and the directory that holds them, and no one else may write that directory (the
// plugin's own data directory). No third user can then change the directory's entries
// between these checks and SQLite's opens, and a journal that SQLite makes as root is given
// to the database file's owner by SQLite itself.
#pragma once

#include <sys/types.h>

#include <string>

namespace login_history {

// The companions SQLite (or the plugin's database client) opens beside the file, as
// suffixes of its name: the rollback journal, the write-ahead log and its index, and the
// client's turns side file.
inline constexpr const char *kCompanionSuffixes[] = {"-journal", "-wal", "-shm", "-turns"};

// Takes the history's path as given (its directory's links are followed, the file's own
// name is not). Gives the uid that owns the file. Raises HistoryError, naming the file at fault and
// why, when the history is missing, a symbolic link, no regular file, has a second link or belongs
// to another user (beyond the widening above), or when a companion that exists is any of these or
// belongs to another user than the history.
uid_t CheckHistoryFiles(const std::string &path);

}  // namespace login_history
