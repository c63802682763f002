#include "history_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "act_as_owner.h"
#include "history_error.h"

namespace login_history {
namespace {

std::string DirectoryOf(const std::string &path) {
  const std::filesystem::path name(path);
  return name.has_parent_path() ? name.parent_path().string() : ".";
}

}  // namespace

void ActAsHistoryOwner(const std::string &path) {
  if (geteuid() != 0) return;
  struct stat status {};
  // No directory to look at: no history either, which the file's check then says.
  if (stat(DirectoryOf(path).c_str(), &status) != 0) return;
  const act_as_owner::Outcome outcome = act_as_owner::ActAsOwnerOf(status, {});
  const std::string uid = "uid " + std::to_string(outcome.owner);
  switch (outcome.kind) {
    case act_as_owner::Outcome::Kind::kUnchanged:
    case act_as_owner::Outcome::Kind::kBecameOwner: return;
    case act_as_owner::Outcome::Kind::kWritableByOthers:
      throw HistoryError(path + ": its directory belongs to " + uid +
                         ", and its directory is not that user's alone; root works on another "
                         "user's history only in the directory that user owns and alone may "
                         "write");
    case act_as_owner::Outcome::Kind::kNoAccount:
      throw HistoryError(path + ": its directory belongs to " + uid +
                         ", which has no passwd entry to take the group from; root works on "
                         "another user's history only as that user");
    case act_as_owner::Outcome::Kind::kFailed:
      throw HistoryError(path + ": cannot act as the history's owner (" + uid +
                         "): " + outcome.step + ": " + std::strerror(outcome.error));
  }
}

}  // namespace login_history
