/*
 * Lists the journal files that cannot be opened, by trying each one alone. UnreadableJournalFiles
 * runs CheckFiles on the directory itself and then on each subdirectory named like a machine ID,
 * one level deep. CheckFiles picks regular files by name and adds a line for each that OpenProblem
 * finds fault with, so an empty list also results when nothing could be listed.
 */
#include "journal_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace login_watch {
namespace {

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsJournalFileName(const std::string &name) {
  return EndsWith(name, ".journal") || EndsWith(name, ".journal~");
}

// A machine ID: 32 hexadecimal digits, as sd-journal names the subdirectories it reads.
bool IsMachineIdName(const std::string &name) {
  // Only lowercase digits count; a name with A to F is not taken for a machine ID.
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct DirectoryCloser {
  void operator()(DIR *directory) const { closedir(directory); }
};

// The names in `directory` (without "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> Names(const std::string &directory) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.c_str()));
  if (listing == nullptr) return names;
  while (const dirent *entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir gives names in no set order; sorting keeps the order of the reported lines the same
  // from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsKind(const std::string &path, mode_t kind) {
  struct stat info {};
  // stat follows symbolic links, so a link to a file or directory counts as its target. A path
  // that cannot be examined, such as one removed since the listing, is of no kind and gets passed
  // over.
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// Why `path` cannot be opened as a journal file, or empty when it can.
std::string OpenProblem(const std::string &path) {
  sd_journal *journal = nullptr;
  // sd_journal_open_files takes a list ended by a null pointer.
  const char *paths[] = {path.c_str(), nullptr};
  const int status = sd_journal_open_files(&journal, paths, 0);
  if (status >= 0) {
    sd_journal_close(journal);
    return std::string();
  }
  // sd-journal returns errors as negative errno values, so the sign is turned for the comparisons
  // and for strerror.
  const int error = -status;
  if (error == ENODATA || error == EBADMSG) {
    return "is cut short or damaged (" + std::string(std::strerror(error)) + ")";
  }
  return "cannot be read (" + std::string(std::strerror(error)) + ")";
}

void CheckFiles(const std::string &directory, std::vector<std::string> &lines) {
  for (const std::string &name : Names(directory)) {
    const std::string path = directory + "/" + name;
    // The name is tested first, which spares a stat call for other files.
    if (!IsJournalFileName(name) || !IsKind(path, S_IFREG)) continue;
    const std::string problem = OpenProblem(path);
    if (!problem.empty()) {
      lines.push_back("the journal file " + path + " " + problem + ": its entries are left out");
    }
  }
}

}  // namespace

std::vector<std::string> UnreadableJournalFiles(const std::string &directory) {
  std::vector<std::string> lines;
  CheckFiles(directory, lines);
  for (const std::string &name : Names(directory)) {
    const std::string path = directory + "/" + name;
    if (IsMachineIdName(name) && IsKind(path, S_IFDIR)) CheckFiles(path, lines);
  }
  return lines;
}

}  // namespace login_watch
