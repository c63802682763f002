// Every file that SQLite opens at the history's name or beside it (the rollback journal,
// a write-ahead log, its shared-memory index) is checked through the descriptor SQLite is
// handed, not by name beforehand: the open system call of SQLite's unix VFS is replaced
// (xSetSystemCall "open") for the whole process. What another user, or the history's owner
// as root's adversary, puts at such a name after login-history's checks by name is then
// refused when it is opened: a FIFO never blocks (O_NONBLOCK), a symbolic link is not
// followed, and a second hard link, anything that is no regular file or a file of another
// user than the one running the command ends the command with a message. The
// shared-memory index ("-shm") is never opened at all: the plugin's history never uses WAL
// mode, and SQLite maps that index, so a file cut under the mapping would kill the command
// with SIGBUS. Files of other names (the directory for its sync, /dev/urandom, temporary
// files) are opened as SQLite asks.
#pragma once

#include <string>

namespace login_history {

// Puts the checked open in place (once per process) and names `resolved_history` (the
// path SQLite is given) as the history whose name and companions are checked, in the form
// SQLite's VFS makes of it and opens (any spelling of a path: "./", "//", "..").
// Raises HistoryError when SQLite's VFS does not let its open be replaced.
void CheckEveryOpenOf(const std::string &resolved_history);

// The last open refused since CheckEveryOpenOf, as the whole message to show (the name and
// why, in the words of history_files.h), or empty when none was.
std::string RefusedOpen();

// Whether the history named to CheckEveryOpenOf has since been opened through the check
// and passed it. An open of the history that gives false has opened its main file under
// another name, unchecked: the caller refuses it rather than read or write it.
bool HistoryOpenWasChecked();

}  // namespace login_history
