// The disk operations of a run on the history's files, in the order they were made, and
// the recorder that collects them from the recording VFS (recording_vfs.h) and from the
// directory syncs of the process (directory_syncs.h); or on other files of one directory
// (login-watch's state files, recorded through their seam: state_trace.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

// An entry that a run can make: the directories from the root down to the data directory,
// the history file and its journal (or the files traced in that directory). Entry 0 is the root,
// which is there (and durable) before the run; each other entry lives in its parent's directory.
struct TracedEntry {
  std::string path;  // absolute, with links followed
  int parent = -1;   // index of the directory holding it; -1 for the root
  bool directory = false;
};

enum class DiskOpKind {
  kCreate,         // the entry was made (a new, empty file or directory)
  kDelete,         // the entry was removed
  kWrite,          // bytes written into the file
  kTruncate,       // the file's size set
  kSync,           // the file's data and size made durable
  kDirectorySync,  // the directory's entries made durable
  kRename,         // the entry's file now at entry `to` (of the same directory), replacing
                   // what was there
};

struct DiskOp {
  DiskOpKind kind;
  int entry;           // index into DiskTrace::entries
  int64_t offset = 0;  // kWrite: where the bytes go; kTruncate: the new size
  std::string data{};  // kWrite: the bytes
  int to = -1;         // kRename: the entry it goes to
};

struct DiskTrace {
  std::vector<TracedEntry> entries;
  int database = -1;  // the entries of the history file and its journal (-1: none)
  int journal = -1;
  std::vector<int> files;  // the traced files, in the order of DiskImage::files
  std::vector<DiskOp> ops;
  // For each call, in order, the number of operations made when it returned: a cut after
  // that many operations (or more) comes after the call's return.
  std::vector<size_t> returns;
};

// Collects a DiskTrace. Single-threaded: the run and its records happen on one thread.
class TraceRecorder {
 public:
  // Traces the entries from `root` (an existing directory) down to `database`'s directory,
  // then `database` and "<database>-journal". Both paths absolute with links followed;
  // `database` below `root`.
  TraceRecorder(const std::string &root, const std::string &database);
  // Traces the entries from `root` down to `directory`, then the files `names` in it.
  TraceRecorder(const std::string &root, const std::string &directory,
                const std::vector<std::string> &names);

  // The index of the traced entry at `path`, or -1.
  int EntryOf(const std::string &path) const;
  bool recording() const { return recording_; }
  // Starts a new trace (an earlier one is dropped); the traced entries below the root
  // must not exist yet. Throws std::runtime_error otherwise.
  void Start();
  void Stop() { recording_ = false; }

  // Appends `op` when recording. First it notes, as kCreate or kDelete, every other traced
  // entry that appeared or went since the last record: the entries made outside SQLite
  // (the stand-ins' mkdir and touch), which come before the next operation that follows
  // them. A kDirectorySync just after the same one is dropped (SQLite's directory syncs
  // may be seen twice: through its openDirectory and through fsync). A kRename moves the
  // entry's presence to `to`.
  void Record(DiskOp op);
  // Marks the return of a call (after noting entries as Record does).
  void CallReturned();

  const DiskTrace &trace() const { return trace_; }

 private:
  void NoteEntries(int except, int also_except = -1);
  void TraceDirectories(const std::string &root, const std::string &directory);

  DiskTrace trace_;
  std::vector<bool> exists_;
  bool recording_ = false;
};

}  // namespace reliability
