// login-history's prune and forget of many rows beside a host that calls Analyze every
// 10 ms on the same history: the command's time and rate, and the host's calls (median,
// 99th percentile, longest) alone before the command and beside it. The host's call alone
// is one commit of the plugin (a known user's login, its row refreshed). Run under the
// slow-syncs preload (tests/support/slow_syncs.cpp) for a slow disk, as run-benchmarks.sh
// does: the login-history program started here inherits it.
//
//   history_beside_host <disk|tmpfs> <prune|forget> [rows]
//
// prune: a warm history of `rows` rows (10^6 by default) over 10,000 users, every row
// older than the host's logins, all of them pruned. forget: the heavy user with `rows`
// rows among a warm history of 10^5 rows, forgotten with --all-sources.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_root.h"
#include "login_paths.h"
#include "plugin_host.h"
#include "quiet_program.h"
#include "warm_history.h"

namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr auto kHostPeriod = std::chrono::milliseconds(10);
constexpr auto kHostAlone = std::chrono::seconds(3);
constexpr uint64_t kForgetOthers = 100000;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The host: one thread calling Analyze with a known user's login every kHostPeriod (at
// once when a call took longer), each call's time kept.
class Host {
 public:
  Host(AnalyzeFunction analyze, uint64_t warm_rows) : analyze_(analyze), warm_rows_(warm_rows) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Host() {
    stop_ = true;
    thread_.join();
  }
  // The calls' times since the last Take, in milliseconds; how many returned false.
  std::vector<double> Take(long *failed) {
    const std::lock_guard<std::mutex> hold(mutex_);
    *failed = failed_;
    failed_ = 0;
    return std::exchange(calls_, {});
  }

 private:
  void Run() {
    LoginFields fields;
    Json::Value event;
    for (uint64_t sequence = 0; !stop_; ++sequence) {
      const Clock::time_point start = Clock::now();
      MakeLoginFields(LoginPath::kKnownSource, sequence, warm_rows_, fields);
      if (event.isNull()) event = MakeEvent(fields);
      UpdateEvent(fields, event);
      Json::Value result;
      const bool completed = analyze_(event, result);
      const Clock::time_point end = Clock::now();
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(Milliseconds(end - start));
        if (!completed) ++failed_;
      }
      std::this_thread::sleep_until(start + kHostPeriod);
    }
  }

  AnalyzeFunction analyze_;
  uint64_t warm_rows_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> calls_;
  long failed_ = 0;
  std::thread thread_;
};

std::string Summary(std::vector<double> calls, long failed) {
  if (calls.empty()) return "no calls";
  std::sort(calls.begin(), calls.end());
  const auto at = [&calls](double share) {
    return calls[std::min(calls.size() - 1,
                          static_cast<size_t>(share * static_cast<double>(calls.size())))];
  };
  char text[200];
  std::snprintf(text, sizeof text,
                "%zu calls (%ld false), median %.1f ms, p99 %.1f ms, longest %.1f ms", calls.size(),
                failed, at(0.5), at(0.99), calls.back());
  return text;
}

std::string UtcText(uint64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Runs the login-history program with `arguments` on `database`, its output to /dev/null;
// throws when it does not exit 0.
void RunLoginHistory(const std::string &database, const std::vector<std::string> &arguments) {
  std::vector<std::string> argv{LOGIN_HISTORY_PROGRAM, "--file", database};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunQuietly(argv, "login-history " + arguments.front());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <disk|tmpfs> <prune|forget> [rows]\n", argv[0]);
    return 2;
  }
  const Medium medium = std::strcmp(argv[1], "tmpfs") == 0 ? Medium::kTmpfs : Medium::kDisk;
  const bool prune = std::strcmp(argv[2], "prune") == 0;
  const uint64_t rows = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
  try {
    TemporaryRoot root(medium, medium == Medium::kDisk ? BENCH_ROOT_DISK : BENCH_ROOT_TMPFS,
                       BENCH_GEOIP_V4, BENCH_GEOIP_V6);
    const std::string &database = root.paths().database;
    const uint64_t warm_rows = prune ? rows : kForgetOthers;
    WriteWarmHistory(root.paths().data_directory, database, warm_rows, prune ? 0 : rows);
    // The new file's pages go to the disk now, not with the first commit timed.
    const int fd = open(database.c_str(), O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) throw std::runtime_error("cannot sync " + database);
    close(fd);
    const AnalyzeFunction analyze =
        LoadAnalyze(medium == Medium::kDisk ? BENCH_PLUGIN_DISK : BENCH_PLUGIN_TMPFS);
    const char *delay = std::getenv("ABNORMAL_LOGIN_SYNC_DELAY_MS");
    std::printf("%s %s of %llu rows, %s, every sync %s ms slower\n", argv[2],
                prune ? "every row" : "--all-sources of one user",
                static_cast<unsigned long long>(rows), MediumName(medium),
                delay != nullptr && std::getenv("LD_PRELOAD") != nullptr ? delay : "0");

    Host host(analyze, warm_rows);
    long failed = 0;
    std::this_thread::sleep_for(kHostAlone);
    std::printf("  host alone:   %s\n", Summary(host.Take(&failed), failed).c_str());
    const Clock::time_point start = Clock::now();
    if (prune) {
      RunLoginHistory(database, {"prune", "--before", UtcText(kFirstLoginTime + rows)});
    } else {
      RunLoginHistory(database, {"forget", kHeavyUid, "--all-sources"});
    }
    const double seconds = Milliseconds(Clock::now() - start) / 1000;
    const std::string beside = Summary(host.Take(&failed), failed);
    std::printf("  %s: %.1f s, %.0f rows/s\n", argv[2], seconds,
                static_cast<double>(rows) / seconds);
    std::printf("  host beside:  %s\n", beside.c_str());
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
