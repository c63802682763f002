// Power cuts on login-watch's state: a run that makes the state directory, adds alerts,
// marks their deliveries, stores cursors and reopens the outbox (as a restart does) is
// recorded operation by operation through the state module's seam; then for every cut
// point and every disk model (disk_models.h) the state files a disk could hold are written
// back as a state directory and opened as a restart would: the outbox and the cursor must
// open, every alert whose Add had returned must be there unless its delivery to every
// channel had been marked, none whose delivery had been marked may come back (nor lack a
// channel whose mark had returned), and the cursor must be the last one stored or the one
// being stored, whole. Negative controls run the same steps with the seam leaving out the
// cursor's sync, its rename, the outbox's sync, and rebuild the run without the state
// directory's syncs: each must show losses, so that the harness is known to see them.
//
// Environment: STATE_POWER_CUT_STEPS (default 160) the number of steps, STATE_POWER_CUT_SEED.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursor_file.h"
#include "disk_models.h"
#include "disk_trace.h"
#include "outbox.h"
#include "state_error.h"
#include "state_faults.h"
#include "state_files.h"
#include "state_trace.h"

namespace login_watch {
namespace {

namespace faults = testing_ground::state_faults;
using reliability::DiskImage;
using reliability::DiskModel;

constexpr unsigned kAll = kChannelJournal | kChannelJson | kChannelHook;

size_t FromEnvironment(const char *name, size_t fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// What the returned steps promised, after each step.
struct Promises {
  std::map<std::string, Json::Value> added;  // id -> alert, of the Adds that returned
  std::map<std::string, unsigned> marked;    // id -> channels whose marks returned
  std::optional<std::string> cursor;         // the last cursor stored
};

// The loss bits of an image.
constexpr int kUnreadable = 1;  // the outbox or the cursor did not open
constexpr int kLost = 2;        // a returned alert (or a returned mark) missing
constexpr int kTwice = 4;       // an alert delivered everywhere came back
constexpr int kCursor = 8;      // the cursor neither the last stored nor the next, whole

struct Tally {
  size_t cut_points = 0;
  size_t images = 0;
  size_t losses = 0;
  size_t unreadable = 0, lost = 0, twice = 0, cursor = 0;
  size_t rejected_lines = 0;  // images with a line kept aside (a torn write in flight)
  std::string first_loss;
};
using Tallies = std::map<DiskModel, Tally>;

std::string Hex(std::mt19937_64 &random, size_t digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < digits; ++i) text += kDigits[random() % 16];
  return text;
}

class StatePowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    std::string pattern = std::filesystem::temp_directory_path() / "state-power-cut.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = std::filesystem::canonical(pattern).string();
    state_ = root_ + "/state";
  }
  void TearDown() override {
    reliability::StopTracingState();
    faults::Reset();
    std::filesystem::remove_all(root_);
  }

  // Runs the steps of `seed` on a new state directory, recording them into `trace_`, and
  // keeps what each returned step promised.
  void Run(size_t steps, unsigned seed) {
    std::filesystem::remove_all(state_);
    recorder_.emplace(reliability::StateRecorder(root_, state_));
    after_.clear();
    reliability::TraceState(*recorder_);
    recorder_->Start();
    std::mt19937_64 random(seed);
    Promises promised;
    std::vector<std::string> order;  // the ids added
    TakeStateDirectory(state_);
    std::optional<Outbox> outbox(std::in_place, state_, kAll, [](const std::string &) {});
    Step(promised);
    for (size_t step = 0; step < steps; ++step) {
      const auto kind = random() % 20;
      std::vector<std::string> pending;  // in the order of their Adds: the run repeats
      for (const std::string &id : order) {
        if (promised.marked[id] != kAll) pending.push_back(id);
      }
      if (kind < 5 || pending.empty()) {
        Json::Value alert;
        alert["label"] = "AbnormalLogin";
        alert["args"]["user"] = "user" + std::to_string(random() % 30);
        alert["args"]["ip"] = "192.0.2." + std::to_string(random() % 250);
        // Some lines span sectors, so that the torn models cut inside them.
        alert["args"]["user_agent"] = std::string(random() % 3 == 0 ? random() % 1500 : 10, 'a');
        const OutboxAlert added = outbox->Add(alert, random() % 2 == 0);
        order.push_back(added.id);
        promised.added[added.id] = added.alert;
        promised.marked[added.id] = 0;
      } else if (kind < 16) {
        const std::string &id = pending[random() % pending.size()];
        // Often every channel at once, so that the outbox empties now and then.
        const unsigned channels =
            random() % 2 == 0 ? kAll : 1u + static_cast<unsigned>(random() % 7);
        outbox->MarkDelivered(id, channels);
        promised.marked[id] |= channels;
      } else if (kind < 19) {
        const std::string cursor = "s=" + Hex(random, 32) + ";i=" + Hex(random, 4) +
                                   ";b=" + Hex(random, 32) + ";m=" + Hex(random, 8) +
                                   ";t=" + Hex(random, 12) + ";x=" + Hex(random, 16);
        StoreCursor(state_, cursor);
        promised.cursor = cursor;
      } else {
        outbox.reset();  // a restart: the next run opens what this one left
        outbox.emplace(state_, kAll, [](const std::string &) {});
      }
      Step(promised);
    }
    outbox.reset();
    recorder_->Stop();
    reliability::StopTracingState();
  }

  void Step(const Promises &promised) {
    recorder_->CallReturned();
    after_.push_back(promised);
  }

  // The loss bits of the state directory `directory` (an image) after `returned` steps.
  int LossOf(const std::string &directory, size_t returned, bool &rejected) const {
    static const Promises kNothing;
    const Promises &last = returned > 0 ? after_[returned - 1] : kNothing;
    const Promises &next = returned < after_.size() ? after_[returned] : last;
    int loss = 0;
    try {
      Outbox outbox(directory, kAll, [&rejected](const std::string &) { rejected = true; });
      std::map<std::string, OutboxAlert> pending;
      for (const OutboxAlert &alert : outbox.Pending()) pending[alert.id] = alert;
      for (const auto &[id, channels] : last.marked) {
        const auto found = pending.find(id);
        if (channels == kAll) {
          if (found != pending.end()) loss |= kTwice;
        } else if (found == pending.end()) {
          // Gone: only when the step in flight had marked its last channel.
          if (next.marked.at(id) != kAll) loss |= kLost;
        } else if ((found->second.delivered & channels) != channels ||
                   found->second.alert != last.added.at(id)) {
          loss |= kLost;
        }
      }
      for (const auto &[id, alert] : pending) {
        const auto marked = next.marked.find(id);
        // Only what a step made may be there, and no channel that no step marked.
        if (marked == next.marked.end() || (alert.delivered & ~marked->second) != 0) loss |= kLost;
      }
    } catch (const StateError &) {
      loss |= kUnreadable;
    }
    try {
      const std::optional<std::string> cursor = LoadCursor(directory);
      if (cursor != last.cursor && cursor != next.cursor) loss |= kCursor;
    } catch (const StateError &) {
      loss |= kUnreadable;
    }
    return loss;
  }

  Tallies Check(const reliability::CutOptions &options) const {
    const reliability::DiskTrace &trace = recorder_->trace();
    const std::string image_directory = root_ + "/image";
    Tallies tallies;
    size_t returned = 0;
    std::map<DiskModel, size_t> last_cut;
    reliability::ForEachImage(
        trace, options, [&](size_t cut, DiskModel model, const DiskImage &image) {
          while (returned < trace.returns.size() && trace.returns[returned] <= cut) ++returned;
          Tally &tally = tallies[model];
          const auto counted = last_cut.find(model);
          if (counted == last_cut.end() || counted->second != cut) {
            ++tally.cut_points;
            last_cut[model] = cut;
          }
          ++tally.images;
          reliability::WriteStateImage(image, image_directory);
          bool rejected = false;
          const int loss = LossOf(image_directory, returned, rejected);
          tally.rejected_lines += rejected;
          if (loss == 0) return;
          ++tally.losses;
          tally.unreadable += (loss & kUnreadable) != 0;
          tally.lost += (loss & kLost) != 0;
          tally.twice += (loss & kTwice) != 0;
          tally.cursor += (loss & kCursor) != 0;
          if (tally.first_loss.empty()) {
            tally.first_loss = "cut " + std::to_string(cut) + " of " +
                               std::to_string(trace.ops.size()) + ", " + std::to_string(returned) +
                               " steps returned, loss bits " + std::to_string(loss);
          }
        });
    return tallies;
  }

  static size_t Losses(const Tallies &tallies) {
    size_t losses = 0;
    for (const auto &[model, tally] : tallies) losses += tally.losses;
    return losses;
  }

  static void Print(const char *title, const Tallies &tallies) {
    std::printf("%s\n  %-26s %10s %8s %8s %10s %6s %6s %7s %9s\n", title, "model", "cut points",
                "images", "losses", "unreadable", "lost", "twice", "cursor", "rejected");
    for (DiskModel model : reliability::kDiskModels) {
      const auto found = tallies.find(model);
      const Tally tally = found != tallies.end() ? found->second : Tally{};
      std::printf("  %-26s %10zu %8zu %8zu %10zu %6zu %6zu %7zu %9zu\n", reliability::NameOf(model),
                  tally.cut_points, tally.images, tally.losses, tally.unreadable, tally.lost,
                  tally.twice, tally.cursor, tally.rejected_lines);
    }
  }

  std::string root_, state_;
  std::optional<reliability::TraceRecorder> recorder_;
  std::vector<Promises> after_;
};

TEST_F(StatePowerCutTest, NoAlertLostOrRepeatedAndTheCursorWholeAtEveryCutUnderEveryDiskModel) {
  const size_t steps = FromEnvironment("STATE_POWER_CUT_STEPS", 160);
  const unsigned seed = static_cast<unsigned>(FromEnvironment("STATE_POWER_CUT_SEED", 33));
  Run(steps, seed);
  const reliability::DiskTrace &trace = recorder_->trace();
  std::map<reliability::DiskOpKind, size_t> kinds;
  for (const reliability::DiskOp &op : trace.ops) ++kinds[op.kind];
  std::printf(
      "state power cut: %zu steps (seed %u), %zu operations: %zu writes, %zu truncations, "
      "%zu syncs, %zu directory syncs, %zu renames, %zu entries made, %zu removed\n",
      steps, seed, trace.ops.size(), kinds[reliability::DiskOpKind::kWrite],
      kinds[reliability::DiskOpKind::kTruncate], kinds[reliability::DiskOpKind::kSync],
      kinds[reliability::DiskOpKind::kDirectorySync], kinds[reliability::DiskOpKind::kRename],
      kinds[reliability::DiskOpKind::kCreate], kinds[reliability::DiskOpKind::kDelete]);
  reliability::CutOptions options;
  options.seed = seed;
  const Tallies tallies = Check(options);
  Print("state power cut: every cut point, every model", tallies);
  for (const auto &[model, tally] : tallies) {
    EXPECT_EQ(tally.losses, 0u) << reliability::NameOf(model) << ": first at " << tally.first_loss;
  }
  EXPECT_GT(tallies.at(DiskModel::kTorn512).images, 0u);

  // The control without the state directory's syncs: a new file and a rename are kept
  // only once their directory is synced.
  reliability::CutOptions control = options;
  control.syncs_ignored = {recorder_->EntryOf(state_)};
  const Tallies directory_control = Check(control);
  Print("negative control: the state directory's syncs left out", directory_control);
  EXPECT_GT(directory_control.at(DiskModel::kUnsyncedEntriesLost).losses, 0u);
}

// The same steps with one of the state module's syncs or renames left out by the seam:
// the cuts must then show losses.
TEST_F(StatePowerCutTest, NegativeControlsLeavingOutASyncOrTheRenameLose) {
  const size_t steps = 60;
  struct Control {
    const char *what;
    faults::Call call;
    const char *path_part;
  };
  // clang-format off
  const Control controls[] = {
      {"the sync of cursor.tmp before its rename", faults::Call::kSync,     "/cursor.tmp"},
      {"the rename of cursor.tmp over cursor",     faults::Call::kRename,   "/cursor.tmp"},
      {"the sync of each outbox line",             faults::Call::kDataSync, "/outbox"},
  };
  // clang-format on
  for (const Control &control : controls) {
    faults::Reset();
    faults::LeaveOut(control.call, control.path_part);
    Run(steps, 7);
    faults::Reset();
    reliability::CutOptions options;
    options.seed = 7;
    const Tallies tallies = Check(options);
    Print((std::string("negative control: ") + control.what + " left out").c_str(), tallies);
    EXPECT_GT(Losses(tallies), 0u) << "no loss seen without " << control.what;
  }
}

}  // namespace
}  // namespace login_watch
