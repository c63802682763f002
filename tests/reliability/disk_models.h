// Models of what a disk holds after a power cut, applied to the trace of a run
// (disk_trace.h): at every cut point, the traced files (the history's, or login-watch's
// state files) a disk could hold. A rename moves a file to a new entry: it is durable,
// like a creation, once its directory is synced.
//
// A file's data and size are durable once the file is synced; what was written or
// truncated after its last sync is pending, and each model says which of it reached the
// disk. An entry (a file or directory made or removed) is durable once its directory is
// synced; all models but kUnsyncedEntriesLost keep every entry as it stands at the cut.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "disk_trace.h"

namespace reliability {

enum class DiskModel {
  kUnsyncedLost,         // every pending write and truncation lost
  kAllKept,              // all of them kept (what a killed process leaves)
  kRandomSubsetKept,     // each kept or lost at random, in a few draws per cut
  kTorn512,              // the write in flight at the cut torn at 512-byte sectors: some
                         // sectors of it written, the others as they were; the rest kept
  kTorn512Garbage,       // the same, the sectors not written holding garbage
  kTorn4096,             // as kTorn512 with 4096-byte sectors
  kTorn4096Garbage,      // as kTorn512Garbage with 4096-byte sectors
  kUnsyncedEntriesLost,  // entries made or removed without a sync of their directory
                         // lost (a file below a lost directory with it), and every
                         // pending write lost
};

inline constexpr DiskModel kDiskModels[] = {
    DiskModel::kUnsyncedLost,     DiskModel::kAllKept,
    DiskModel::kRandomSubsetKept, DiskModel::kTorn512,
    DiskModel::kTorn512Garbage,   DiskModel::kTorn4096,
    DiskModel::kTorn4096Garbage,  DiskModel::kUnsyncedEntriesLost,
};

// A short name of the model, for the figures a test prints.
const char *NameOf(DiskModel model);

// The traced files on a disk after a cut: each present or not, with its bytes; for the
// history, its file and journal by name too. The views are valid during the visit that
// gives the image.
struct DiskFile {
  bool present = false;
  std::string_view bytes;
};
struct DiskImage {
  bool has_database = false;
  std::string_view database;
  bool has_journal = false;
  std::string_view journal;
  std::vector<DiskFile> files;  // in the order of DiskTrace::files
};

inline constexpr size_t kCutBlock = 64;

struct CutOptions {
  size_t first_cut = 0;        // cut points first_cut..last_cut, a cut after that many
  size_t last_cut = SIZE_MAX;  // operations (at most the trace's length)
  // Of those, only the blocks of kCutBlock cut points whose number modulo `shares` is
  // `share`: so that workers can split the cut points evenly (later cuts cost more, the
  // history being longer), each taking runs of neighbouring cuts, whose images repeat.
  size_t shares = 1;
  size_t share = 0;
  unsigned seed = 1;     // for the random draws and the garbage; each cut's own
  int random_draws = 2;  // images of kRandomSubsetKept per cut point
  // For the negative controls: the entries whose syncs (kSync of a file, kDirectorySync
  // of a directory) count for nothing, as if they had been left out.
  std::vector<int> syncs_ignored;
};

// Calls `visit` with every image of every model at every cut point of `options`, in the
// order of the cut points, then of kDiskModels. A torn model gives images only at the
// cuts that come right after a write (the write in flight at the cut); the others give
// at least one image at every cut. The images depend on the seed and the cut only, so a
// range of cut points gives the same images as it would within a longer range.
void ForEachImage(
    const DiskTrace &trace, const CutOptions &options,
    const std::function<void(size_t cut, DiskModel model, const DiskImage &image)> &visit);

}  // namespace reliability
