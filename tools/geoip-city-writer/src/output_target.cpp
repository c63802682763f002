#include "output_target.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "conversion_error.h"

namespace geoip_city_writer {

namespace {

constexpr int kMaxLinks = 40;

const char *KindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

std::string DirectoryPart(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string ReadLink(const std::string &path) {
  std::string text(256, '\0');
  while (true) {
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0) throw ConversionError(path + ": cannot read the link: " + std::strerror(errno));
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The rule of the kernel's protected_symlinks: a link is followed only when it belongs to
// the user who follows it or to the owner of the directory that holds it. Anyone else's
// link (one planted in a sticky world-writable directory, say) could point the writer,
// often run as root, at a file of that user's choosing, or make it create one. Raises
// ConversionError, naming both owners, for such a link.
void RefuseForeignLink(const std::string &link, const struct stat &link_info,
                       const std::string &shown) {
  const uid_t follower = geteuid();
  if (link_info.st_uid == follower) return;
  struct stat directory {};
  const std::string part = DirectoryPart(link);
  const std::string directory_path = part.empty() ? "." : part;
  if (stat(directory_path.c_str(), &directory) != 0) {
    throw ConversionError(shown +
                          ": cannot check the directory of the link: " + std::strerror(errno));
  }
  if (link_info.st_uid == directory.st_uid) return;
  throw ConversionError(shown + ": is a symbolic link owned by uid " +
                        std::to_string(link_info.st_uid) + " in a directory owned by uid " +
                        std::to_string(directory.st_uid) +
                        "; the writer follows a link only when it belongs to the user running "
                        "it (uid " +
                        std::to_string(follower) + ") or to the owner of its directory");
}

}  // namespace

OutputTarget ResolveOutputTarget(const std::string &path) {
  OutputTarget target;
  target.path = path;
  std::string shown = path;  // "link -> target" in messages
  for (int links = 0;; ++links) {
    if (lstat(target.path.c_str(), &target.info) != 0) {
      if (errno == ENOENT) return target;  // a new file
      throw ConversionError(shown + ": cannot check the output: " + std::strerror(errno));
    }
    if (!S_ISLNK(target.info.st_mode)) break;
    if (links == kMaxLinks) throw ConversionError(shown + ": too many levels of symbolic links");
    RefuseForeignLink(target.path, target.info, shown);
    const std::string next = ReadLink(target.path);
    target.path = !next.empty() && next[0] == '/' ? next : DirectoryPart(target.path) + next;
    shown += " -> " + target.path;
  }
  if (!S_ISREG(target.info.st_mode)) {
    throw ConversionError(
        shown + ": is " + std::string(KindOf(target.info.st_mode)) +
        ", not a regular file; the writer only replaces regular files (or creates a new one)");
  }
  target.exists = true;
  return target;
}

void RefuseInputAsOutput(const std::vector<std::string> &inputs, const OutputTarget &target) {
  if (!target.exists) return;
  for (const std::string &input : inputs) {
    struct stat info {};
    const int status = input == "-" ? fstat(STDIN_FILENO, &info) : stat(input.c_str(), &info);
    if (status != 0) continue;  // reading it reports the problem
    if (info.st_dev == target.info.st_dev && info.st_ino == target.info.st_ino) {
      throw ConversionError((input == "-" ? std::string("standard input") : input) +
                            " is the output file " + target.path +
                            "; write the database to another file");
    }
  }
}

}  // namespace geoip_city_writer
