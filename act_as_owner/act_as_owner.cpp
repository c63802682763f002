#include "act_as_owner.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace act_as_owner {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

Outcome Failed(Outcome outcome, const char *step, int error) {
  outcome.kind = Outcome::Kind::kFailed;
  outcome.step = step;
  outcome.error = error;
  return outcome;
}

}  // namespace

Outcome ActAsOwnerOf(const struct stat &directory, const std::vector<gid_t> &groups) {
  Outcome outcome;
  outcome.owner = directory.st_uid;
  if (geteuid() != 0 || directory.st_uid == 0) return outcome;
  if ((directory.st_mode & kWritableByOthers) != 0) {
    outcome.kind = Outcome::Kind::kWritableByOthers;
    return outcome;
  }
  // The owner's group from the passwd entry (getpwuid_r: no static buffer).
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd *found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(directory.st_uid, &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    outcome.kind = Outcome::Kind::kNoAccount;
    outcome.error = error;
    return outcome;
  }
  outcome.group = entry.pw_gid;
  if (setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0) {
    return Failed(outcome, "setgroups", errno);
  }
  if (setgid(outcome.group) != 0) return Failed(outcome, "setgid", errno);
  if (setuid(outcome.owner) != 0) return Failed(outcome, "setuid", errno);
  if (geteuid() != outcome.owner || getuid() != outcome.owner || getegid() != outcome.group ||
      getgid() != outcome.group || setuid(0) == 0) {
    return Failed(outcome, "root could be had back", EPERM);
  }
  outcome.kind = Outcome::Kind::kBecameOwner;
  return outcome;
}

std::string Explain(const Outcome &outcome) {
  const std::string uid = "uid " + std::to_string(outcome.owner);
  switch (outcome.kind) {
    case Outcome::Kind::kUnchanged:
    case Outcome::Kind::kBecameOwner: return "";
    case Outcome::Kind::kWritableByOthers:
      return "its directory belongs to " + uid + ", and its group or others may write it";
    case Outcome::Kind::kNoAccount:
      return "its directory belongs to " + uid + ", which has no passwd entry" +
             (outcome.error != 0 ? std::string(" (") + std::strerror(outcome.error) + ")" : "") +
             " to take its group from";
    case Outcome::Kind::kFailed:
      return "cannot act as its owner (" + uid + "): " + outcome.step + ": " +
             std::strerror(outcome.error);
  }
  return "";
}

}  // namespace act_as_owner
