// Root's login-history acts as the history's owner. The host may run as a user of its own
// (ABNORMAL_LOGIN_USER), who then owns the data directory and everything in it, and may
// change its entries at any moment: between a check by name and an open, a FIFO, a hard
// link to a file of root's or a file in WAL mode can take a name's place. A command run
// as that user opens, makes and writes nothing that the user could not anyway, and it
// takes turns with the plugin's calls in the user's own turns file.
#pragma once

#include <string>

namespace login_history {

// Takes the history's path as given (its directory's links are followed). When the
// effective user is root and the directory that holds the history belongs to another
// user, becomes that user: no supplementary groups, the group of the owner's passwd entry
// (not the directory's, which may be root's), its owner (setgroups, setgid, setuid, in
// this order, each checked, and root is not to be had back: act_as_owner.h). Nothing
// changes for any other user, nor for root in a directory of root's: root then works on
// root's own files by the same rule as everyone (history_files.h). Called before anything
// of the history is opened; what is open already (standard input and output, the spool of
// the output) stays usable. Raises HistoryError when group or others may write it (its
// entries would not be its owner's alone), when the owner has no passwd entry, or when a
// step of the change fails.
void ActAsHistoryOwner(const std::string &path);

}  // namespace login_history
