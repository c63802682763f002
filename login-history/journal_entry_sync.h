// The file layer of login-history's write connections: the process's default SQLite VFS
// (with the checked opens of checked_opens.h) except in one step, the opening of the
// rollback journal at the start of each write transaction.
//
// Why: SQLite closes the journal when a transaction ends and opens it again, with
// SQLITE_OPEN_CREATE, at the next; its unix VFS cannot tell whether that open made the
// file, so it syncs the journal's directory at the first sync of every such open, so that
// a journal it made is found again after a power cut. In the plugin's journal mode
// (TRUNCATE) the journal stays beside the history between transactions, so for a command
// of many transactions (prune, forget) that sync is the same directory entry synced again
// at every commit: one sync in five of every batch.
//
// What it does instead: it syncs the journal's directory itself, once, for a journal it
// finds in place (the same file: its device, inode and birth time), and opens that file
// without SQLITE_OPEN_CREATE from then on, which SQLite's VFS makes no directory sync for.
// The entry of that file has then been synced by this process since the file was made, so
// it survives a power cut as it did with SQLite's sync; the syncs of the journal's content,
// of the history and the truncation that commits stay SQLite's, as many as before. A
// journal that is missing, or is another file than the one whose entry was synced
// (removed and made again meanwhile, by a connection in another journal mode), is opened
// as SQLite asks and gets SQLite's own directory sync. (A file renamed away and back keeps
// its identity under a new entry; no SQLite connection renames a journal, and one who
// renames files beside the history can as well remove a hot journal, which no sync helps.) Where
// the birth time cannot be read (a file system without it), every open is SQLite's. The journal is
// opened while the connection holds the history's RESERVED lock, under which no other SQLite
// connection makes, removes or rolls back a journal of it, so the file looked at is the
// file opened.
#pragma once

#include <string>

namespace login_history {

// Registers the VFS (once per process, over the default VFS of that moment, not as the
// default) and gives its name, for sqlite3_open_v2. Raises HistoryError when there is no
// default VFS or the registration fails.
const char *JournalEntryVfs();

// Does that directory sync ahead, for the journal that SQLite names `journal` (the main
// file's name as SQLite holds it, with "-journal"): when a journal is there, its directory is
// synced and the file noted now, outside any turn and lock, so that the first transaction,
// which finds the same file, makes no sync in its turn for it. The look at the open stays:
// a journal removed or made again meanwhile gets its sync then. Nothing when there is no
// journal, or the sync fails.
void SyncJournalEntryAhead(const std::string &journal);

}  // namespace login_history
