// Crash consistency: a child replays events through the plugin and is killed with SIGKILL
// at a random moment, round after round, on one history file. After every kill the file
// passes PRAGMA integrity_check and holds every event whose Analyze call had returned
// (the child reports each return through a pipe before it starts the next call).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "child_process.h"
#include "plugin_test.h"

namespace testing_ground {
namespace {

using CrashConsistencyTest = PluginTest;

constexpr int kRounds = 30;
constexpr int kEventsPerRound = 600;
constexpr int kUsers = 40;

// One report record: the event's index in its round and what Analyze returned.
struct Report {
  int32_t index;
  int32_t returned;
};

struct ReplayedEvent {
  std::string uid;
  std::string ip;
  std::string token;
  std::string unixtime;
};

// The events of a round: users shared across rounds (so later rounds find first logins
// stored by earlier ones), new sources, and every fourth event a repeat of the source
// before it (the recorder's UPDATE path). Times move on across rounds, so later rounds
// are past the learning window and run the rules' queries too.
ReplayedEvent EventOf(int round, int index) {
  const int source = index % 4 == 3 ? index - 1 : index;
  ReplayedEvent event;
  event.uid = std::to_string(5000 + (round * 13 + source) % kUsers);
  event.ip = "198.51.100." + std::to_string(source % 250);
  event.token = "r" + std::to_string(round) + "-s" + std::to_string(source);
  event.unixtime = Time(kFirst + round * (kWindow / 10) + index);
  return event;
}

Json::Value MakeReplayed(const ReplayedEvent &event) {
  return MakeEvent({field::uid = event.uid, field::unixtime = event.unixtime, field::ip = event.ip,
                    field::token = event.token});
}

unsigned Seed() {
  const char *text = std::getenv("RELIABILITY_SEED");
  return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                         : static_cast<unsigned>(std::random_device{}());
}

TEST_F(CrashConsistencyTest, EveryReturnedEventSurvivesSigkill) {
  const unsigned seed = Seed();
  std::printf("crash consistency: seed %u (set RELIABILITY_SEED to repeat)\n", seed);
  std::mt19937 random(seed);
  int killed_mid_run = 0;
  int total_returned = 0;
  int hot_journals = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Most kills land somewhere in the run; some right at its start, while the file,
    // schema or first statements are being written.
    const int max_delay_us = round % 5 == 0 ? 3000 : 400000;
    const int delay_us = std::uniform_int_distribution<int>(0, max_delay_us)(random);
    const reliability::Child child = reliability::StartChild([round](int report_fd) {
      for (int i = 0; i < kEventsPerRound; ++i) {
        Json::Value result;
        const bool ok = LoadedAnalyze()(MakeReplayed(EventOf(round, i)), result);
        const Report report{i, ok ? 1 : 0};
        if (!reliability::WriteAll(
                report_fd, std::string(reinterpret_cast<const char *>(&report), sizeof report))) {
          _exit(3);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(child.pid, SIGKILL);
    const std::string reports = reliability::ReadToEnd(child.report);
    const int status = reliability::WaitFor(child.pid);
    ASSERT_EQ(reports.size() % sizeof(Report), 0u);
    const size_t returned = reports.size() / sizeof(Report);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
        returned < static_cast<size_t>(kEventsPerRound)) {
      ++killed_mid_run;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }

    if (!std::filesystem::exists(Paths().database)) {
      // Killed before the file was made: no call can have returned.
      ASSERT_EQ(returned, 0u) << "round " << round;
      continue;
    }
    // A journal left behind means the kill came in the middle of a write; the next
    // connection (here the check's) rolls it back.
    if (std::filesystem::exists(Paths().database + "-journal")) ++hot_journals;
    ASSERT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}))
        << "round " << round << ", killed after " << delay_us << " us";
    for (size_t r = 0; r < returned; ++r) {
      Report report;
      std::memcpy(&report, reports.data() + r * sizeof report, sizeof report);
      ASSERT_EQ(report.index, static_cast<int32_t>(r));
      const ReplayedEvent event = EventOf(round, report.index);
      EXPECT_EQ(report.returned, 1) << "round " << round << " event " << report.index;
      EXPECT_EQ(Query("SELECT count(*) FROM login WHERE uid = " + event.uid + " AND ip = '" +
                      event.ip + "' AND token = '" + event.token + "';"),
                (Rows{{"1"}}))
          << "round " << round << " event " << report.index << " lost its login row";
      EXPECT_EQ(Query("SELECT count(*) FROM first_login WHERE uid = " + event.uid + ";"),
                (Rows{{"1"}}))
          << "round " << round << " event " << report.index << " lost its first_login row";
    }
    total_returned += static_cast<int>(returned);
    if (HasFailure()) {
      std::printf("round %d: killed after %d us, %zu calls had returned\n", round, delay_us,
                  returned);
      return;
    }
  }
  // A last call after the last kill: the file is still usable.
  EXPECT_TRUE(Analyze(
      MakeEvent({field::uid = "5000", field::unixtime = Time(kFirst), field::ip = "8.8.8.8"})));
  std::printf(
      "crash consistency: %d rounds survived, %d of them killed mid-run, %d left a "
      "journal behind, %d returned calls checked\n",
      kRounds, killed_mid_run, hot_journals, total_returned);
  EXPECT_GE(killed_mid_run, kRounds / 2);
}

}  // namespace
}  // namespace testing_ground
