// Power cuts: a run of the plugin is recorded, operation by operation, on the history's
// files (a shim VFS under SQLite, and the directory syncs of the process); then for every
// cut point and every disk model (disk_models.h) the files a disk could hold are rebuilt,
// opened with plain SQLite (which rolls a hot journal back) and checked: integrity "ok",
// every call that had returned has its `login` and `first_login` rows, and the history is
// never older than the last returned call left it. Negative controls rebuild the same run
// with syncs left out, and must show losses, so that the harness is known to see them.
//
// Environment: POWER_CUT_CALLS (default 240) the number of calls, POWER_CUT_SEED the seed
// of the events and of the random models, POWER_CUT_WORKERS (default 4) the processes
// that check the images, POWER_CUT_IMAGE_FILES=1 has the images written to files and read
// through SQLite's unix VFS instead of from memory (slower; the same figures).
//
// The same for login-history's prunes after the plugin's calls: each prune one transaction
// beside the plugin's journal, which it opens again at every transaction; at every cut the
// history is the one the last returned prune left or the one the prune in flight makes.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unordered_map>

#include "child_process.h"
#include "directory_syncs.h"
#include "disk_models.h"
#include "disk_trace.h"
#include "history_database.h"
#include "history_image.h"
#include "plugin_test.h"
#include "recording_vfs.h"
#include "write_commands.h"

namespace testing_ground {
namespace {

using reliability::DiskImage;
using reliability::DiskModel;
using reliability::HistoryState;

constexpr size_t kDefaultCalls = 240;
constexpr size_t kControlCalls = 40;  // the negative controls look at the first calls
constexpr unsigned kDefaultSeed = 20240;

size_t FromEnvironment(const char *name, size_t fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// What a returned call promised: its login source and its user's first login.
struct Promise {
  std::string uid;
  std::string ip;
  std::string token;
};

// Varied login events: 24 users; IPv4 and IPv6 addresses with a country and without;
// tokens and none; a third repeating one of the user's earlier sources (the recorder's
// UPDATE); times across two learning windows, a few before the user's first login.
std::vector<EventFields> MakeEvents(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&random](size_t n) {
    return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(random));
  };
  const char *const v4[] = {"192.0.2.", "198.51.100.", "203.0.113.", "8.8.8.", "93.184.216."};
  const char *const v6[] = {"2001:db8::", "2001:db8:8000::", "2606:4700::"};
  const char *const agents[] = {"", "Mozilla/5.0", "smbclient"};
  const char *const protocols[] = {"", "HTTPS", "SMB", "SSH"};
  std::map<size_t, std::vector<EventFields>> sources;  // per user
  std::vector<EventFields> events;
  for (size_t i = 0; i < count; ++i) {
    const size_t user = pick(24);
    EventFields event;
    std::vector<EventFields> &known = sources[user];
    if (!known.empty() && pick(3) == 0) {
      event = known[pick(known.size())];
    } else {
      event.user = "user" + std::to_string(user);
      event.uid = std::to_string(7000 + user);
      event.ip = pick(3) == 0 ? v6[pick(3)] + std::to_string(1 + pick(9000))
                              : v4[pick(5)] + std::to_string(1 + pick(250));
      event.token = pick(10) < 7 ? "tk-" + std::to_string(random()) : "";
      known.push_back(event);
    }
    const long spread = static_cast<long>(i * 2 * kWindow / count);
    const long jitter = static_cast<long>(pick(7200)) - 3600;
    event.unixtime = Time(pick(20) == 0 ? kFirst - 1000 : kFirst + spread + jitter);
    event.user_agent = agents[pick(3)];
    event.protocol = protocols[pick(4)];
    events.push_back(event);
  }
  return events;
}

// The bits of a loss.
constexpr int kDamaged = 1;     // not openable, or its integrity check failed
constexpr int kRowsLost = 2;    // a returned call's login or first_login row missing
constexpr int kOlder = 4;       // the history older than the last returned call left it
constexpr int kRolledBack = 8;  // not a loss: opening rolled a hot journal back

// What the run left to check each image against.
struct Expectations {
  std::vector<Promise> promises;    // per call
  std::vector<HistoryState> after;  // per call: the history when it had returned
  const reliability::DiskTrace *trace;
  // The calls from this one on are transactions that delete (prunes): an image in one of
  // them holds exactly the rows of the state before it or of the state after it.
  size_t deletes_from = SIZE_MAX;
};

// The loss bits of `image` at a cut after which `returned` calls had returned. The history
// must hold every row the last returned call left, with its value then or the one the
// call in flight gave it, and nothing else.
int LossOf(const HistoryState &image, size_t returned, const Expectations &expected) {
  if (image.outcome == HistoryState::Outcome::kDamaged) return kDamaged;
  if (returned >= expected.deletes_from) {
    const HistoryState &last = expected.after[returned - 1];
    const HistoryState &next = returned < expected.after.size() ? expected.after[returned] : last;
    const auto same = [&image](const HistoryState &state) {
      return image.logins == state.logins && image.first_logins == state.first_logins;
    };
    if (same(last) || same(next)) return 0;
    return image.first_logins.size() < last.first_logins.size() ||
                   image.logins.size() < next.logins.size()
               ? kRowsLost
               : kOlder;
  }
  int loss = 0;
  std::set<std::string> sources;
  for (const auto &[id, row] : image.logins) {  // uid, ip, country, token, last_timestamp
    const size_t ip_end = row.find('\x1f', row.find('\x1f') + 1);
    const size_t country_end = row.find('\x1f', ip_end + 1);
    const size_t token_end = row.find('\x1f', country_end + 1);
    sources.insert(row.substr(0, ip_end) + '\x1f' +
                   row.substr(country_end + 1, token_end - country_end - 1));
  }
  for (size_t i = 0; i < returned; ++i) {
    const Promise &promise = expected.promises[i];
    if (sources.count(promise.uid + '\x1f' + promise.ip + '\x1f' + promise.token) == 0 ||
        image.first_logins.count(promise.uid) == 0) {
      loss |= kRowsLost;
      break;
    }
  }
  static const HistoryState kEmpty;
  const HistoryState &last = returned > 0 ? expected.after[returned - 1] : kEmpty;
  const HistoryState &next = returned < expected.after.size() ? expected.after[returned] : last;
  // Every key of the last state there, and every row as in the last or the next state.
  const auto matches = [](const auto &rows, const auto &last_rows, const auto &next_rows) {
    for (const auto &row : last_rows) {
      if (rows.count(row.first) == 0) return false;
    }
    for (const auto &[key, value] : rows) {
      const auto in_last = last_rows.find(key);
      const auto in_next = next_rows.find(key);
      if (!(in_last != last_rows.end() && in_last->second == value) &&
          !(in_next != next_rows.end() && in_next->second == value)) {
        return false;
      }
    }
    return true;
  };
  if (!matches(image.logins, last.logins, next.logins) ||
      !matches(image.first_logins, last.first_logins, next.first_logins)) {
    loss |= kOlder;
  }
  return loss;
}

// The figures of one model.
struct Tally {
  size_t cut_points = 0;
  size_t images = 0;
  size_t losses = 0;  // images with any loss
  size_t damaged = 0;
  size_t rows_lost = 0;
  size_t older = 0;
  size_t rolled_back = 0;  // images whose opening rolled a hot journal back
  std::string first_loss;  // where and what, for the failure message
};

using Tallies = std::map<DiskModel, Tally>;

// Checks every image of every model at the cut points of `options`, and counts them
// into `tallies`. With `on_disk`, the images are written into `directory` and read from
// there; else SQLite reads them from memory.
void CheckImages(const Expectations &expected, const reliability::CutOptions &options, bool on_disk,
                 const std::string &directory, Tallies &tallies) {
  const reliability::DiskTrace &trace = *expected.trace;
  if (on_disk) std::filesystem::create_directories(directory);
  // Images repeat (a model's image changes only at some operations): each distinct one is
  // read once for each number of returned calls.
  std::unordered_map<uint64_t, int> seen;
  size_t returned = 0;
  std::map<DiskModel, size_t> last_cut_counted;
  reliability::ForEachImage(
      trace, options, [&](size_t cut, DiskModel model, const DiskImage &image) {
        while (returned < trace.returns.size() && trace.returns[returned] <= cut) ++returned;
        Tally &tally = tallies[model];
        const auto counted = last_cut_counted.find(model);
        if (counted == last_cut_counted.end() || counted->second != cut) {
          ++tally.cut_points;
          last_cut_counted[model] = cut;
        }
        ++tally.images;
        const std::hash<std::string_view> hash;
        const uint64_t key = (hash(image.database) * 31 + image.has_database) * 0x100000001b3ull ^
                             (hash(image.journal) * 31 + image.has_journal) ^ returned << 48;
        auto found = seen.find(key);
        if (found == seen.end()) {
          const HistoryState state = on_disk ? reliability::ReadImageFromFiles(image, directory)
                                             : reliability::ReadImage(image);
          const int loss = LossOf(state, returned, expected);
          found = seen.emplace(key, loss | (state.rolled_back ? kRolledBack : 0)).first;
          if (loss != 0 && tally.first_loss.empty()) {
            tally.first_loss =
                "cut " + std::to_string(cut) + " (" + std::to_string(returned) +
                " calls returned): " + (state.problem.empty() ? "rows" : state.problem);
          }
        }
        const int loss = found->second & ~kRolledBack;
        tally.rolled_back += (found->second & kRolledBack) != 0;
        if (loss == 0) return;
        ++tally.losses;
        tally.damaged += (loss & kDamaged) != 0;
        tally.rows_lost += (loss & kRowsLost) != 0;
        tally.older += (loss & kOlder) != 0;
      });
  if (on_disk) std::filesystem::remove_all(directory);
}

// CheckImages in `workers` forked processes (SQLite's and the allocator's locks would
// serialize threads), each taking its share of the cut points and reporting its tallies
// through its pipe, one line per model.
Tallies CheckInWorkers(const Expectations &expected, const reliability::CutOptions &options,
                       size_t workers, const std::string &scratch) {
  const bool on_disk = FromEnvironment("POWER_CUT_IMAGE_FILES", 0) != 0;
  std::vector<reliability::Child> children;
  for (size_t w = 0; w < workers; ++w) {
    reliability::CutOptions share = options;
    share.shares = workers;
    share.share = w;
    const std::string directory = scratch + "/" + std::to_string(w);
    children.push_back(reliability::StartChild([&, share, directory](int report) {
      Tallies tallies;
      CheckImages(expected, share, on_disk, directory, tallies);
      std::string lines;
      for (const auto &[model, t] : tallies) {
        lines += std::to_string(static_cast<int>(model)) + " " + std::to_string(t.cut_points) +
                 " " + std::to_string(t.images) + " " + std::to_string(t.losses) + " " +
                 std::to_string(t.damaged) + " " + std::to_string(t.rows_lost) + " " +
                 std::to_string(t.older) + " " + std::to_string(t.rolled_back) + " " +
                 t.first_loss + "\n";
      }
      if (!reliability::WriteAll(report, lines)) _exit(3);
    }));
  }
  Tallies total;
  for (const reliability::Child &child : children) {
    std::istringstream lines(reliability::ReadToEnd(child.report));
    const int status = reliability::WaitFor(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    int model;
    Tally t;
    while (lines >> model >> t.cut_points >> t.images >> t.losses >> t.damaged >> t.rows_lost >>
           t.older >> t.rolled_back) {
      std::getline(lines, t.first_loss);
      if (!t.first_loss.empty()) t.first_loss.erase(0, 1);  // the separating space
      Tally &sum = total[static_cast<DiskModel>(model)];
      sum.cut_points += t.cut_points;
      sum.images += t.images;
      sum.losses += t.losses;
      sum.damaged += t.damaged;
      sum.rows_lost += t.rows_lost;
      sum.older += t.older;
      sum.rolled_back += t.rolled_back;
      if (sum.first_loss.empty()) sum.first_loss = t.first_loss;
    }
  }
  return total;
}

size_t TotalLosses(const Tallies &tallies) {
  size_t losses = 0;
  for (const auto &[model, tally] : tallies) losses += tally.losses;
  return losses;
}

void Print(const char *title, const Tallies &tallies) {
  std::printf("%s\n  %-26s %10s %10s %8s %8s %10s %6s %12s\n", title, "model", "cut points",
              "images", "losses", "damaged", "rows lost", "older", "rolled back");
  for (DiskModel model : reliability::kDiskModels) {
    const auto found = tallies.find(model);
    const Tally tally = found != tallies.end() ? found->second : Tally{};
    std::printf("  %-26s %10zu %10zu %8zu %8zu %10zu %6zu %12zu\n", reliability::NameOf(model),
                tally.cut_points, tally.images, tally.losses, tally.damaged, tally.rows_lost,
                tally.older, tally.rolled_back);
  }
}

using PowerCutTest = PluginTest;

TEST_F(PowerCutTest, EveryReturnedCallSurvivesACutAtEveryOperationUnderEveryDiskModel) {
  const auto started = std::chrono::steady_clock::now();
  const size_t calls = std::max<size_t>(FromEnvironment("POWER_CUT_CALLS", kDefaultCalls), 1);
  const unsigned seed = static_cast<unsigned>(FromEnvironment("POWER_CUT_SEED", kDefaultSeed));
  namespace fs = std::filesystem;
  // SQLite and the stand-ins name the files with the directory's links followed.
  const std::string root = fs::canonical(Paths().root).string();
  const std::string database =
      root + "/" + fs::path(Paths().database).lexically_relative(Paths().root).string();

  // Before the plugin is loaded, so that every connection it opens is recorded.
  static reliability::TraceRecorder recorder(root, database);
  reliability::InstallRecordingVfs(recorder);
  directory_syncs::Observe([](const std::string &directory) {
    const int entry = recorder.EntryOf(directory);
    if (entry >= 0 && recorder.trace().entries[static_cast<size_t>(entry)].directory) {
      recorder.Record({reliability::DiskOpKind::kDirectorySync, entry});
    }
  });

  Expectations expected;
  expected.trace = &recorder.trace();
  const std::vector<EventFields> events = MakeEvents(calls, seed);
  recorder.Start();
  for (const EventFields &event : events) {
    ASSERT_TRUE(Analyze(MakeEvent(event))) << MakeEvent(event).toStyledString();
    recorder.CallReturned();
    expected.promises.push_back({event.uid, event.ip, event.token});
    expected.after.push_back(reliability::ReadHistory(database, false));
    ASSERT_EQ(expected.after.back().outcome, HistoryState::Outcome::kRead)
        << expected.after.back().problem;
  }
  recorder.Stop();
  directory_syncs::Observe(nullptr);
  const reliability::DiskTrace &trace = recorder.trace();
  std::map<reliability::DiskOpKind, size_t> kinds;
  for (const reliability::DiskOp &op : trace.ops) ++kinds[op.kind];
  std::printf(
      "power cut: %zu calls (seed %u), %zu operations: %zu writes, %zu truncations, %zu syncs, "
      "%zu directory syncs, %zu entries made, %zu removed\n",
      calls, seed, trace.ops.size(), kinds[reliability::DiskOpKind::kWrite],
      kinds[reliability::DiskOpKind::kTruncate], kinds[reliability::DiskOpKind::kSync],
      kinds[reliability::DiskOpKind::kDirectorySync], kinds[reliability::DiskOpKind::kCreate],
      kinds[reliability::DiskOpKind::kDelete]);
  // The data directory and everything above it up to the root were made by the first call.
  ASSERT_EQ(kinds[reliability::DiskOpKind::kCreate], trace.entries.size() - 1);

  const size_t workers = std::max<size_t>(FromEnvironment("POWER_CUT_WORKERS", 4), 1);
  const std::string scratch = Paths().root + "/images";
  reliability::CutOptions options;
  options.seed = seed;
  const Tallies tallies = CheckInWorkers(expected, options, workers, scratch);
  Print("power cut: every cut point, every model (a loss is an image that fails a check)", tallies);
  for (const auto &[model, tally] : tallies) {
    EXPECT_EQ(tally.losses, 0u) << reliability::NameOf(model) << ": first at " << tally.first_loss;
  }

  // The cuts must have come inside commits, with hot journals for SQLite to roll back.
  EXPECT_GT(tallies.at(DiskModel::kAllKept).rolled_back, 0u);

  // The controls: the same run with syncs left out must show losses. The journal's syncs
  // (as if a weaker sync setting, or a disk that ignores flushes, left them out); the syncs of
  // the directories above the data directory (as the stand-in's mkdir without them).
  reliability::CutOptions control = options;
  control.last_cut = trace.returns[std::min(kControlCalls, calls) - 1];
  control.syncs_ignored = {trace.journal};
  const Tallies journal_control = CheckInWorkers(expected, control, workers, scratch);
  Print("negative control: the journal's syncs left out, first calls' cut points", journal_control);
  EXPECT_GT(TotalLosses(journal_control), 0u) << "the harness saw no loss without the syncs";
  control.syncs_ignored.clear();
  const int data_directory = trace.entries[static_cast<size_t>(trace.database)].parent;
  for (int entry = 0; entry < data_directory; ++entry) control.syncs_ignored.push_back(entry);
  const Tallies directory_control = CheckInWorkers(expected, control, workers, scratch);
  Print("negative control: the data directory not synced into its parent, first calls",
        directory_control);
  EXPECT_GT(directory_control.at(DiskModel::kUnsyncedEntriesLost).losses, 0u);
  fs::remove_all(scratch);
  std::printf("power cut: %.1f s, %zu worker processes\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              workers);
}

// login-history opens the journal again at every transaction; SQLite's VFS cannot tell
// whether such an open made the file and syncs the journal's directory each time.
// login-history syncs it itself once for each journal file it finds (journal_entry_sync.h).
// Its prunes must keep what the calls and the prunes before left under every model, the
// one that loses entries whose directory was not synced among them, with a directory sync
// for the journal the plugin made and one for the journal made again in the middle (by a
// program that syncs nothing), none for the other prunes.
TEST_F(PowerCutTest, EveryPruneSurvivesACutAtEveryOperationWithADirectorySyncPerJournal) {
  constexpr size_t kCalls = 60;
  constexpr size_t kPrunes = 8;
  const unsigned seed = static_cast<unsigned>(FromEnvironment("POWER_CUT_SEED", kDefaultSeed));
  namespace fs = std::filesystem;
  const std::string root = fs::canonical(Paths().root).string();
  const std::string database =
      root + "/" + fs::path(Paths().database).lexically_relative(Paths().root).string();
  static reliability::TraceRecorder recorder(root, database);
  reliability::InstallRecordingVfs(recorder);
  directory_syncs::Observe([](const std::string &directory) {
    const int entry = recorder.EntryOf(directory);
    if (entry >= 0 && recorder.trace().entries[static_cast<size_t>(entry)].directory) {
      recorder.Record({reliability::DiskOpKind::kDirectorySync, entry});
    }
  });

  Expectations expected;
  expected.trace = &recorder.trace();
  recorder.Start();
  for (const EventFields &event : MakeEvents(kCalls, seed)) {
    ASSERT_TRUE(Analyze(MakeEvent(event))) << MakeEvent(event).toStyledString();
    recorder.CallReturned();
    expected.promises.push_back({event.uid, event.ip, event.token});
    expected.after.push_back(reliability::ReadHistory(database, false));
  }
  // The prunes: each deletes the rows older than one more of kPrunes times spread over the
  // rows' last logins, a few rows, in one batch.
  std::vector<int64_t> times;
  for (const auto &[id, row] : expected.after.back().logins) {
    times.push_back(std::stoll(row.substr(row.rfind('\x1f') + 1)));
  }
  std::sort(times.begin(), times.end());
  ASSERT_GE(times.size(), 2 * kPrunes);
  expected.deletes_from = expected.after.size();
  const size_t syncs_before = recorder.trace().ops.size();
  for (size_t p = 1; p <= kPrunes; ++p) {
    if (p == kPrunes / 2 + 1) {
      // The journal removed and made again, empty, its directory not synced: each a step
      // of its own for the recorder, which notes entries by their presence.
      fs::remove(database + "-journal");
      recorder.CallReturned();
      expected.after.push_back(expected.after.back());
      std::FILE *journal = std::fopen((database + "-journal").c_str(), "w");
      ASSERT_NE(journal, nullptr);
      std::fclose(journal);
      recorder.CallReturned();
      expected.after.push_back(expected.after.back());
    }
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      const login_history::HistoryDatabase file(database, login_history::Access::kWrite);
      EXPECT_GT(login_history::Prune(file, times[times.size() * p / (kPrunes + 1)], false, out), 0);
    }
    std::fclose(out);
    recorder.CallReturned();
    expected.after.push_back(reliability::ReadHistory(database, false));
  }
  recorder.Stop();
  directory_syncs::Observe(nullptr);
  const reliability::DiskTrace &trace = recorder.trace();
  for (const HistoryState &state : expected.after) {
    ASSERT_EQ(state.outcome, HistoryState::Outcome::kRead) << state.problem;
  }
  ASSERT_LT(expected.after.back().logins.size(), expected.after[kCalls - 1].logins.size());
  size_t prune_syncs = 0;
  size_t prune_directory_syncs = 0;
  for (size_t op = syncs_before; op < trace.ops.size(); ++op) {
    prune_syncs += trace.ops[op].kind == reliability::DiskOpKind::kSync;
    prune_directory_syncs += trace.ops[op].kind == reliability::DiskOpKind::kDirectorySync;
  }
  std::printf(
      "power cut, prunes: %zu calls then %zu prunes (seed %u), %zu operations; the prunes "
      "%zu syncs, %zu directory syncs\n",
      kCalls, kPrunes, seed, trace.ops.size(), prune_syncs, prune_directory_syncs);
  // Four syncs a prune (the journal's content, its header, the history, the truncation that
  // commits), and the journal's directory once for each of the two journals.
  EXPECT_EQ(prune_syncs, 4 * kPrunes);
  EXPECT_EQ(prune_directory_syncs, 2u);

  const size_t workers = std::max<size_t>(FromEnvironment("POWER_CUT_WORKERS", 4), 1);
  const std::string scratch = Paths().root + "/images";
  reliability::CutOptions options;
  options.seed = seed;
  options.first_cut = trace.returns[kCalls - 1];
  const Tallies tallies = CheckInWorkers(expected, options, workers, scratch);
  Print("power cut, prunes: every cut point from the first prune, every model", tallies);
  for (const auto &[model, tally] : tallies) {
    EXPECT_EQ(tally.losses, 0u) << reliability::NameOf(model) << ": first at " << tally.first_loss;
  }
  EXPECT_GT(tallies.at(DiskModel::kAllKept).rolled_back, 0u);
  // No model here makes a lost journal cost anything (the one that loses entries loses
  // every pending write too, so the history is never half written without its journal):
  // the order is checked instead. Every journal made has its entry synced before the
  // history is written again, as SQLite orders it for a journal that it makes.
  const int data_directory = trace.entries[static_cast<size_t>(trace.database)].parent;
  bool entry_pending = false;
  size_t made = 0;
  for (size_t op = 0; op < trace.ops.size(); ++op) {
    const reliability::DiskOp &disk = trace.ops[op];
    if (disk.entry == trace.journal && disk.kind == reliability::DiskOpKind::kCreate) {
      entry_pending = true;
      ++made;
    } else if (disk.entry == data_directory &&
               disk.kind == reliability::DiskOpKind::kDirectorySync) {
      entry_pending = false;
    } else if (disk.entry == trace.database && disk.kind == reliability::DiskOpKind::kWrite) {
      EXPECT_FALSE(entry_pending) << "the history written at operation " << op
                                  << " while the journal's entry was not synced";
      entry_pending = false;  // one failure for each
    }
  }
  EXPECT_EQ(made, 2u);  // the plugin's, and the one made again
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace testing_ground
