#include "disk_models.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace reliability {
namespace {

// A file's bytes as the disk holds them (durable) and as the process last left them
// (current), and the operations in between.
struct Inode {
  std::string durable;
  std::string current;
  std::vector<size_t> pending;  // indexes of the kWrite and kTruncate operations
};

void Apply(std::string &bytes, const DiskOp &op) {
  if (op.kind == DiskOpKind::kTruncate) {
    bytes.resize(static_cast<size_t>(op.offset));
    return;
  }
  const size_t offset = static_cast<size_t>(op.offset);
  if (bytes.size() < offset + op.data.size()) bytes.resize(offset + op.data.size());
  std::memcpy(bytes.data() + offset, op.data.data(), op.data.size());
}

uint64_t Mix(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t x = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^
               (c + 0x94D049BB133111EBull);
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  return x ^ (x >> 32);
}

bool IsTorn(DiskModel model) {
  return model == DiskModel::kTorn512 || model == DiskModel::kTorn512Garbage ||
         model == DiskModel::kTorn4096 || model == DiskModel::kTorn4096Garbage;
}

// The trace applied operation by operation, with what the disk holds at each point.
class Walk {
 public:
  Walk(const DiskTrace &trace, const CutOptions &options)
      : trace_(trace),
        options_(options),
        current_(trace.entries.size()),
        durable_(trace.entries.size()) {
    current_[0] = durable_[0] = std::make_shared<Inode>();  // the root
  }

  // Applies operation `index`, the next one.
  void Step(size_t index) {
    const DiskOp &op = trace_.ops[index];
    const size_t entry = static_cast<size_t>(op.entry);
    in_flight_ = nullptr;
    const bool ignored = std::find(options_.syncs_ignored.begin(), options_.syncs_ignored.end(),
                                   op.entry) != options_.syncs_ignored.end();
    switch (op.kind) {
      case DiskOpKind::kCreate: current_[entry] = std::make_shared<Inode>(); break;
      case DiskOpKind::kDelete: current_[entry] = nullptr; break;
      case DiskOpKind::kRename:
        current_[static_cast<size_t>(op.to)] = current_[entry];
        current_[entry] = nullptr;
        break;
      case DiskOpKind::kWrite:
      case DiskOpKind::kTruncate: {
        Inode &inode = *current_[entry];
        if (op.kind == DiskOpKind::kWrite) {
          const size_t offset = static_cast<size_t>(op.offset);
          size_before_ = inode.current.size();
          before_ = offset < size_before_ ? inode.current.substr(offset, op.data.size()) : "";
          in_flight_ = &op;
          in_flight_inode_ = &inode;
        }
        Apply(inode.current, op);
        inode.pending.push_back(index);
        break;
      }
      case DiskOpKind::kSync:
        if (ignored) break;
        current_[entry]->durable = current_[entry]->current;
        current_[entry]->pending.clear();
        break;
      case DiskOpKind::kDirectorySync:
        if (ignored) break;
        for (size_t i = 0; i < trace_.entries.size(); ++i) {
          if (trace_.entries[i].parent == op.entry) durable_[i] = current_[i];
        }
        break;
    }
  }

  void Images(size_t cut, DiskModel model,
              const std::function<void(size_t, DiskModel, const DiskImage &)> &visit) {
    const bool strict = model == DiskModel::kUnsyncedEntriesLost;
    const size_t count = trace_.files.size();
    inodes_.assign(count, nullptr);
    image_.files.assign(count, DiskFile{});
    buffers_.resize(count);
    bool in_flight_traced = false;
    for (size_t i = 0; i < count; ++i) {
      inodes_[i] = Resolve(trace_.files[i], strict);
      image_.files[i].present = inodes_[i] != nullptr;
      in_flight_traced |= inodes_[i] != nullptr && inodes_[i] == in_flight_inode_;
    }
    const auto give = [&] {
      for (size_t i = 0; i < count; ++i) {
        if (trace_.files[i] == trace_.database) {
          image_.has_database = image_.files[i].present;
          image_.database = image_.files[i].bytes;
        } else if (trace_.files[i] == trace_.journal) {
          image_.has_journal = image_.files[i].present;
          image_.journal = image_.files[i].bytes;
        }
      }
      visit(cut, model, image_);
    };
    switch (model) {
      case DiskModel::kUnsyncedLost:
      case DiskModel::kUnsyncedEntriesLost:
        for (size_t i = 0; i < count; ++i) {
          image_.files[i].bytes =
              inodes_[i] != nullptr ? std::string_view(inodes_[i]->durable) : std::string_view();
        }
        give();
        return;
      case DiskModel::kAllKept:
        for (size_t i = 0; i < count; ++i) {
          image_.files[i].bytes =
              inodes_[i] != nullptr ? std::string_view(inodes_[i]->current) : std::string_view();
        }
        give();
        return;
      case DiskModel::kRandomSubsetKept:
        for (int draw = 0; draw < options_.random_draws; ++draw) {
          std::mt19937_64 random(Mix(options_.seed, cut, static_cast<uint64_t>(draw)));
          for (size_t i = 0; i < count; ++i) {
            image_.files[i].bytes = inodes_[i] != nullptr
                                        ? std::string_view(Subset(*inodes_[i], random, buffers_[i]))
                                        : std::string_view();
          }
          give();
        }
        return;
      default: break;
    }
    if (!IsTorn(model) || in_flight_ == nullptr || !in_flight_traced) return;
    const size_t sector =
        model == DiskModel::kTorn512 || model == DiskModel::kTorn512Garbage ? 512 : 4096;
    const bool garbage =
        model == DiskModel::kTorn512Garbage || model == DiskModel::kTorn4096Garbage;
    // The write's pieces between sector boundaries; the images keep a first part of them
    // (none up to all but one) or a last part (all but the first down to the last one).
    const size_t start = static_cast<size_t>(in_flight_->offset);
    const size_t end = start + in_flight_->data.size();
    std::vector<size_t> bounds{start};
    for (size_t b = (start / sector + 1) * sector; b < end; b += sector) bounds.push_back(b);
    bounds.push_back(end);
    const size_t pieces = bounds.size() - 1;
    for (size_t variant = 0; variant < 2 * pieces - 1; ++variant) {
      const bool prefix = variant < pieces;
      const size_t first_kept = prefix ? 0 : variant - pieces + 1;
      const size_t kept_end = prefix ? variant : pieces;  // pieces [first_kept, kept_end)
      std::string &torn = Torn(bounds, first_kept, kept_end, garbage, cut, variant);
      for (size_t i = 0; i < count; ++i) {
        if (inodes_[i] == nullptr) continue;
        image_.files[i].bytes = inodes_[i] == in_flight_inode_
                                    ? std::string_view(torn)
                                    : std::string_view(inodes_[i]->current);
      }
      give();
    }
  }

 private:
  // The file at `entry` as the model sees it: the entry as it stands, or (strict) only
  // when it and every directory above it were synced into their directories.
  const Inode *Resolve(int entry, bool strict) const {
    if (!strict) return current_[static_cast<size_t>(entry)].get();
    for (int e = entry; e >= 0; e = trace_.entries[static_cast<size_t>(e)].parent) {
      if (durable_[static_cast<size_t>(e)] == nullptr) return nullptr;
    }
    return durable_[static_cast<size_t>(entry)].get();
  }

  const std::string &Subset(const Inode &inode, std::mt19937_64 &random, std::string &buffer) {
    buffer = inode.durable;
    for (size_t index : inode.pending) {
      if (random() & 1) Apply(buffer, trace_.ops[index]);
    }
    return buffer;
  }

  // The in-flight write's file with its pieces outside [first_kept, kept_end) not written:
  // as they were before it (and the file no longer than before, or than the last piece
  // kept), or garbage.
  std::string &Torn(const std::vector<size_t> &bounds, size_t first_kept, size_t kept_end,
                    bool garbage, size_t cut, size_t variant) {
    std::string &bytes = torn_buffer_;
    const size_t start = bounds.front();
    if (torn_cut_ != cut) {
      bytes = in_flight_inode_->current;
      torn_cut_ = cut;
    } else {
      // Back to the file as it is: an earlier image of this cut changed only the write's
      // range and the length.
      bytes.resize(in_flight_inode_->current.size());
      std::memcpy(bytes.data() + start, in_flight_->data.data(), in_flight_->data.size());
    }
    std::mt19937_64 random(Mix(options_.seed ^ 0x5bd1e995u, cut, variant));
    size_t length = garbage ? bytes.size() : size_before_;
    for (size_t piece = 0; piece + 1 < bounds.size(); ++piece) {
      const size_t a = bounds[piece];
      const size_t b = bounds[piece + 1];
      if (piece >= first_kept && piece < kept_end) {
        length = std::max(length, b);
        continue;
      }
      for (size_t i = a; i < b; i += 8) {
        uint64_t noise = random();
        for (size_t j = i; j < std::min(b, i + 8); ++j, noise >>= 8) {
          bytes[j] = garbage                      ? static_cast<char>(noise)
                     : j - start < before_.size() ? before_[j - start]
                                                  : '\0';
        }
      }
    }
    bytes.resize(length);
    return bytes;
  }

  const DiskTrace &trace_;
  const CutOptions &options_;
  std::vector<std::shared_ptr<Inode>> current_;  // per entry: what it is now, or null
  std::vector<std::shared_ptr<Inode>> durable_;  // per entry: what its directory holds
  const DiskOp *in_flight_ = nullptr;            // the last operation, when a write
  const Inode *in_flight_inode_ = nullptr;
  std::string before_;  // what the write's range held before it
  size_t size_before_ = 0;
  std::vector<const Inode *> inodes_;  // per traced file, for the images of a cut
  std::vector<std::string> buffers_;   // per traced file: its random subset
  DiskImage image_;
  std::string torn_buffer_;  // the in-flight write's file, for the images of cut torn_cut_
  size_t torn_cut_ = SIZE_MAX;
};

}  // namespace

const char *NameOf(DiskModel model) {
  // In the order of the enumerators.
  static const char *const kNames[] = {
      "unsynced writes lost",    "all writes kept",        "random subset kept",
      "torn at 512 B",           "torn at 512 B, garbage", "torn at 4096 B",
      "torn at 4096 B, garbage", "unsynced entries lost",
  };
  return kNames[static_cast<size_t>(model)];
}

void ForEachImage(const DiskTrace &trace, const CutOptions &options,
                  const std::function<void(size_t, DiskModel, const DiskImage &)> &visit) {
  Walk walk(trace, options);
  const size_t last = std::min(options.last_cut, trace.ops.size());
  for (size_t cut = 0; cut <= last; ++cut) {
    if (cut > 0) walk.Step(cut - 1);
    if (cut < options.first_cut || (cut / kCutBlock) % options.shares != options.share) continue;
    for (DiskModel model : kDiskModels) walk.Images(cut, model, visit);
  }
}

}  // namespace reliability
