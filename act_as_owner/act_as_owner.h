// Root acting as the owner of a directory that another user owns. A program run by root
// on another user's files (login-history on the history of the host's user, login-watch
// on the state directory of its service's user) would otherwise follow that user's links
// and write through them with root's rights: that user may change the directory's entries
// at any moment. Once the program is that user, it opens, makes and writes nothing that
// the user could not anyway.
//
// The identity taken is the owner's account, as a login of that user would have it: the
// user id of the directory, the group of the user's passwd entry (never the directory's
// group, which says nothing about the user: a directory left user:root would give gid 0),
// and the supplementary groups the caller names (none, or those the program's service is
// given). A plain record of the outcome, never a raise: each program words its message.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace act_as_owner {

struct Outcome {
  enum class Kind {
    kUnchanged,         // not root, or root's own directory: nothing to change
    kBecameOwner,       // the process is now the owner (uid, gid, groups), for good
    kWritableByOthers,  // another user's directory that its group or others may write
    kNoAccount,         // no passwd entry for the owner's uid (error: its errno, or 0)
    kFailed,            // a step of the change failed (step, error)
  };
  Kind kind = Kind::kUnchanged;
  uid_t owner = 0;
  gid_t group = 0;             // the owner's passwd group, when known
  const char *step = nullptr;  // kFailed: "setgroups", "setgid", "setuid" or
                               // "root could be had back"
  int error = 0;               // kFailed, kNoAccount: the errno of the step
};

// Takes the status of the directory (as the caller found it, links followed or not) and
// the supplementary groups to keep. When the effective user is root and `directory`
// belongs to another user whose directory neither its group nor others may write, becomes
// that user: setgroups(`groups`), setgid(the owner's passwd group), setuid(the owner), in
// this order, each checked, and checks that root cannot be had back. Nothing changes for
// any other user, nor for root in a directory of root's. Called before the program opens
// anything in the directory; what is open already stays usable.
Outcome ActAsOwnerOf(const struct stat &directory, const std::vector<gid_t> &groups);

// The words for an outcome that is a refusal or a failure ("its directory belongs to uid
// 1000, which group or others may write"...), for a program's own message; empty for
// kUnchanged and kBecameOwner.
std::string Explain(const Outcome &outcome);

}  // namespace act_as_owner
