// hand-over-history [--from=OLD] UID GID DIRECTORY NAME...: gives the files NAME... of
// DIRECTORY to the user UID and the group GID, for the package's postinst when the host's
// user changes. Each file is opened first (relative to the directory, never following a
// symbolic link, never waiting on a FIFO) and changed through that descriptor (fchown),
// only when the opened file is a regular file with one link: whatever the directory's old
// owner puts at a name between a check and the change, the owner given is that of the file
// opened, and a second link (a file of root's elsewhere) or a FIFO is left alone.
// With --from, only a file of the user OLD (the directory's owner before the change) or of
// UID already is handed over. The link count alone cannot tell a file of somebody else's
// that the old owner linked at the name and unlinked again between the open and the look
// at the descriptor (its count is one again then, its only name elsewhere); its owner,
// which that user cannot change, does. A name where nothing stands is passed over.
// Exit status: 0 when every file there was is handed over; 1 when one was left alone (a
// line on standard error says which and why) or could not be; 2 for a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "own_file.h"

namespace {

const char kProgram[] = "hand-over-history";

// HandOver's refusal of a file of another owner than the old one or the new one.
constexpr int kOtherOwner = -1;

bool ParseId(const char *text, unsigned long &id) {
  char *end = nullptr;
  errno = 0;
  id = std::strtoul(text, &end, 10);
  return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0 && id < 0xffffffffUL;
}

// Gives NAME of the directory open at `directory` to `user` and `group`: 0 when handed
// over or missing, else the errno (own_file.h's refusals for what is left alone) or
// kOtherOwner. With `from` (not null), a file of neither *from nor `user` is left alone.
int HandOver(int directory, const char *name, uid_t user, gid_t group, const uid_t *from) {
  const int fd = own_file::OpenEntry(directory, name, O_RDONLY, 0);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  struct stat status {};
  // Whoever owns it now: the rule's other parts (regular, one link) decide.
  int error = fstat(fd, &status) != 0 ? errno : own_file::Refusal(status, status.st_uid);
  if (error == 0 && from != nullptr && status.st_uid != *from && status.st_uid != user) {
    error = kOtherOwner;
  }
  if (error == 0 && fchown(fd, user, group) != 0) error = errno;
  close(fd);
  return error;
}

std::string Why(int error) {
  switch (error) {
    case ELOOP: return "a symbolic link, left alone";
    case EINVAL: return "no regular file, left alone";
    case EMLINK: return "a file with a second hard link, left alone";
    case kOtherOwner: return "a file of another owner than the directory's, left alone";
    default: return std::strerror(error);
  }
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long user = 0, group = 0, old_owner = 0;
  const char kFrom[] = "--from=";
  const bool has_from = argc > 1 && std::strncmp(argv[1], kFrom, sizeof kFrom - 1) == 0;
  const int first = has_from ? 2 : 1;  // UID's place
  if (argc < first + 3 || (has_from && !ParseId(argv[1] + sizeof kFrom - 1, old_owner)) ||
      !ParseId(argv[first], user) || !ParseId(argv[first + 1], group)) {
    std::fprintf(stderr, "usage: %s [--from=OLD_UID] UID GID DIRECTORY NAME...\n", kProgram);
    return 2;
  }
  const char *const path = argv[first + 2];
  const int directory = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path, std::strerror(errno));
    return 1;
  }
  const uid_t from = static_cast<uid_t>(old_owner);
  int status = 0;
  for (int i = first + 3; i < argc; ++i) {
    const int error = HandOver(directory, argv[i], static_cast<uid_t>(user),
                               static_cast<gid_t>(group), has_from ? &from : nullptr);
    if (error == 0) continue;
    std::fprintf(stderr, "%s: %s/%s: %s\n", kProgram, path, argv[i], Why(error).c_str());
    status = 1;
  }
  close(directory);
  return status;
}
