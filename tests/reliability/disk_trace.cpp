/*
 * Builds one ordered list of disk operations from two sources: operations reported to Record, and
 * entries found to have appeared or gone when the file system is checked. The constructors lay out
 * the entry table, parents before children. Start takes the first snapshot of presence in exists_,
 * and Record and CallReturned compare the disk with it and bring it up to date. Nothing is
 * recorded before Start.
 */
#include "disk_trace.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace reliability {
namespace {

// lstat does not follow a link, so a dangling one counts as there; any failure counts as absent.
bool Exists(const std::string &path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The last entry pushed is `directory` itself, which both constructors take as the parent of their
// files. Root /r and directory /r/a/b give /r (parent -1), /r/a (0) and /r/a/b (1).
void TraceRecorder::TraceDirectories(const std::string &root, const std::string &directory) {
  namespace fs = std::filesystem;
  const fs::path top(root);
  const fs::path below = fs::path(directory).lexically_relative(top);
  // The comparison is by text alone, so links must be resolved by the caller.
  if (below.empty() || *below.begin() == "..") {
    throw std::invalid_argument(directory + " is not below " + root);
  }
  trace_.entries.push_back({top.string(), -1, true});
  fs::path path = top;
  for (const fs::path &part : below) {
    if (part == ".") continue;
    path /= part;
    trace_.entries.push_back({path.string(), int(trace_.entries.size()) - 1, true});
  }
}

TraceRecorder::TraceRecorder(const std::string &root, const std::string &database) {
  TraceDirectories(root, std::filesystem::path(database).parent_path().string());
  const int data_directory = int(trace_.entries.size()) - 1;
  trace_.database = int(trace_.entries.size());
  trace_.entries.push_back({database, data_directory, false});
  trace_.journal = int(trace_.entries.size());
  trace_.entries.push_back({database + "-journal", data_directory, false});
  trace_.files = {trace_.database, trace_.journal};
}

TraceRecorder::TraceRecorder(const std::string &root, const std::string &directory,
                             const std::vector<std::string> &names) {
  TraceDirectories(root, directory);
  const int parent = int(trace_.entries.size()) - 1;
  for (const std::string &name : names) {
    trace_.files.push_back(int(trace_.entries.size()));
    trace_.entries.push_back({directory + "/" + name, parent, false});
  }
}

int TraceRecorder::EntryOf(const std::string &path) const {
  for (size_t i = 0; i < trace_.entries.size(); ++i) {
    if (trace_.entries[i].path == path) return int(i);
  }
  return -1;
}

void TraceRecorder::Start() {
  // What is there at the start is the disk's state before the run: durable, not recorded.
  trace_.ops.clear();
  trace_.returns.clear();
  exists_.clear();
  for (const TracedEntry &entry : trace_.entries) exists_.push_back(Exists(entry.path));
  if (!exists_[0]) throw std::runtime_error("no root " + trace_.entries[0].path);
  for (size_t i = 1; i < exists_.size(); ++i) {
    if (exists_[i]) throw std::runtime_error(trace_.entries[i].path + " is there before the run");
  }
  recording_ = true;
}

// Table order puts a new directory's kCreate before those of the files in it. An entry made and
// removed between two checks leaves no trace.
void TraceRecorder::NoteEntries(int except, int also_except) {
  for (size_t i = 1; i < trace_.entries.size(); ++i) {
    if (int(i) == except || int(i) == also_except) continue;
    const bool there = Exists(trace_.entries[i].path);
    if (there == exists_[i]) continue;
    trace_.ops.push_back({there ? DiskOpKind::kCreate : DiskOpKind::kDelete, int(i)});
    exists_[i] = there;
  }
}

void TraceRecorder::Record(DiskOp op) {
  if (!recording_) return;
  const bool entry_op = op.kind == DiskOpKind::kCreate || op.kind == DiskOpKind::kDelete ||
                        op.kind == DiskOpKind::kRename;
  // The operation's own entries are left out, or the check would record the same change as a
  // second operation.
  NoteEntries(entry_op ? op.entry : -1, op.kind == DiskOpKind::kRename ? op.to : -1);
  // Tested after NoteEntries: an entry noted in between becomes the last operation, so the sync
  // that covers it is kept.
  if (op.kind == DiskOpKind::kDirectorySync && !trace_.ops.empty() &&
      trace_.ops.back().kind == DiskOpKind::kDirectorySync && trace_.ops.back().entry == op.entry) {
    return;
  }
  if (op.kind == DiskOpKind::kCreate) exists_[size_t(op.entry)] = true;
  if (op.kind == DiskOpKind::kDelete) exists_[size_t(op.entry)] = false;
  if (op.kind == DiskOpKind::kRename) {
    exists_[size_t(op.entry)] = false;
    exists_[size_t(op.to)] = true;
  }
  trace_.ops.push_back(std::move(op));
}

void TraceRecorder::CallReturned() {
  if (!recording_) return;
  // Entries the call made must be counted before its return is marked.
  NoteEntries(-1);
  trace_.returns.push_back(trace_.ops.size());
}

}  // namespace reliability
