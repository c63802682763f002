/*
 * Translates the state module's file calls into disk operations on numbered entries, and turns a
 * disk image back into real files. Both directions depend on the order of kStateFiles: the
 * recorder is given the names in that order, and image file i is written under name i. Tracing
 * lasts from TraceState until StopTracingState clears the observer.
 */
#include "state_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "state_faults.h"

namespace reliability {

using testing_ground::state_faults::Call;
using testing_ground::state_faults::Operation;

TraceRecorder StateRecorder(const std::string &root, const std::string &directory) {
  return TraceRecorder(root, directory,
                       std::vector<std::string>(std::begin(kStateFiles), std::end(kStateFiles)));
}

void TraceState(TraceRecorder &recorder) {
  // The observer keeps a reference to the recorder, so the recorder must outlive the tracing.
  testing_ground::state_faults::Observe([&recorder](const Operation &operation) {
    const int entry = recorder.EntryOf(operation.path);
    if (entry < 0) return;
    switch (operation.call) {
      case Call::kOpen:
        // Opening a file that already exists changes nothing on disk, so only a creating open is
        // recorded.
        if (operation.created) recorder.Record({DiskOpKind::kCreate, entry});
        return;
      case Call::kMkdir: recorder.Record({DiskOpKind::kCreate, entry}); return;
      case Call::kWrite:
        recorder.Record({DiskOpKind::kWrite, entry, operation.offset, operation.data});
        return;
      case Call::kTruncate:
        recorder.Record({DiskOpKind::kTruncate, entry, operation.offset});
        return;
      case Call::kSync:
      case Call::kDataSync:
        // Full and data-only syncs are recorded alike; what matters is whether a directory or a
        // file was synced.
        recorder.Record(
            {operation.directory ? DiskOpKind::kDirectorySync : DiskOpKind::kSync, entry});
        return;
      case Call::kRename: {
        const int to = recorder.EntryOf(operation.to);
        if (to < 0) throw std::logic_error("a rename out of the traced files: " + operation.to);
        DiskOp op{DiskOpKind::kRename, entry};
        op.to = to;
        recorder.Record(std::move(op));
        return;
      }
      case Call::kUnlink: recorder.Record({DiskOpKind::kDelete, entry}); return;
    }
  });
}

void StopTracingState() { testing_ground::state_faults::Observe(nullptr); }

void WriteStateImage(const DiskImage &image, const std::string &directory) {
  namespace fs = std::filesystem;
  fs::create_directories(directory);
  for (const fs::directory_entry &entry : fs::directory_iterator(directory)) {
    fs::remove_all(entry.path());
  }
  // Stops at the shorter of the two lists, so an image file without a name is not written.
  for (size_t i = 0; i < image.files.size() && i < std::size(kStateFiles); ++i) {
    if (!image.files[i].present) continue;
    const std::string path = directory + "/" + kStateFiles[i];
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make " + path);
    const std::string_view bytes = image.files[i].bytes;
    size_t written = 0;
    // A write may be partial: if 4 of 10 bytes go out, the next call starts at byte 4 with 6 left.
    // An empty file skips the loop but still exists.
    while (written < bytes.size()) {
      const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
      if (put <= 0) {
        close(fd);
        throw std::runtime_error("cannot write " + path);
      }
      written += static_cast<size_t>(put);
    }
    close(fd);
  }
}

}  // namespace reliability
