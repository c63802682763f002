// The watcher's loop over a real journal file (written by systemd-journal-remote from
// export text) with an Analyze of the test's own: a login whose analysis failed is not
// passed, is tried again and then alerts, its wait said in the log and as the service's
// STATUS= (the test holds the notify socket); a stop while it waits leaves the position
// before it; a plugin that gives [] for "no alert" has the position stored on its
// cadence, not after every login (counted as syncs of the state directory), and is that of
// the last entry finished; the start
// looks the alerts left in the outbox up in the journal with one handle.
//
// The test executable defines sd_journal_open (counted, then libsystemd's) and
// sd_journal_sendv (the answer of a system without journald), so that the watcher's
// calls come here and no alert of the test reaches the system's journal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "abnormal_login.h"
#include "command_line.h"
#include "compact_json.h"
#include "cursor_file.h"
#include "decision_words.h"
#include "directory_syncs.h"
#include "history_format/schema.h"
#include "journal_reader.h"
#include "login_sources.h"
#include "mail_queue.h"
#include "outbox.h"
#include "status_file.h"
#include "time_text.h"
#include "watcher.h"

std::atomic<unsigned> journal_opens{0};

extern "C" int sd_journal_open(sd_journal **journal, int flags) {
  using Open = int (*)(sd_journal **, int);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sd_journal_open"));
  ++journal_opens;
  return real(journal, flags);
}

// The fields of each entry the watcher sent to the journal.
std::vector<std::vector<std::string>> journal_sent;

int CaptureEntry(const struct iovec *fields, int count) {
  std::vector<std::string> entry;
  for (int i = 0; i < count; ++i) {
    entry.emplace_back(static_cast<const char *>(fields[i].iov_base), fields[i].iov_len);
  }
  journal_sent.push_back(entry);
  return -ENOENT;
}

// The header makes the watcher's sd_journal_sendv the form with the caller's location.
extern "C" int sd_journal_sendv_with_location(const char *, const char *, const char *,
                                              const struct iovec *fields, int count) {
  return CaptureEntry(fields, count);
}
#undef sd_journal_sendv
extern "C" int sd_journal_sendv(const struct iovec *fields, int count) {
  return CaptureEntry(fields, count);
}

namespace login_watch {

using compact_json::CompactJson;
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kDay = 86400000000ull;
constexpr uint64_t kStart = 1766000000000000ull;

// What the test's Analyze does: fail the first `failures` calls (false, or a raise), then
// give one alert for each login, or an empty array.
struct AnalyzePlan {
  enum class Failure { kFalse, kRaise } failure = Failure::kFalse;
  unsigned failures = 0;
  bool empty_array = false;
  bool plugins_alert = false;  // the alert as the plugin's ReportAlert makes it
  unsigned calls = 0;
};
AnalyzePlan plan;

bool PlannedAnalyze(const Json::Value &event, Json::Value &result) {
  if (plan.calls++ < plan.failures) {
    if (plan.failure == AnalyzePlan::Failure::kRaise) throw std::runtime_error("history locked");
    return false;
  }
  result = Json::Value(Json::arrayValue);
  if (plan.empty_array) return true;
  if (plan.plugins_alert) {
    abnormal_login::LoginEvent login;
    if (abnormal_login::CheckLoginEvent(event, login) != abnormal_login::IntakeCheck::kPassed) {
      return false;
    }
    abnormal_login::ReportAlert(login, result);
    return true;
  }
  Json::Value alert;
  alert["label"] = "AbnormalLogin";
  alert["args"]["user"] = event["ARGS"]["USER"];
  alert["args"]["ip"] = event["ARGS"]["IP"];
  result.append(alert);
  return true;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(JOURNAL_REMOTE_PROGRAM, X_OK) != 0) GTEST_SKIP() << "no " JOURNAL_REMOTE_PROGRAM;
    std::string pattern = std::filesystem::temp_directory_path() / "watch-loop.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    state_ = directory_ + "/state";
    std::filesystem::create_directories(state_);
    std::filesystem::create_directories(directory_ + "/journal");
    plan = AnalyzePlan();
    // The service manager's notify socket: the watcher's STATUS= lines come here.
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory_ + "/notify";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(notify_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  void TearDown() override {
    if (notify_ >= 0) close(notify_);
    testing_ground::directory_syncs::Observe(nullptr);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  // Writes `count` SSH logins of root, a second apart, as the journal file "one"; with
  // `key`, logins with that key.
  void WriteLogins(unsigned count, const std::string &key = std::string()) {
    const std::string command = std::string(JOURNAL_REMOTE_PROGRAM) + " --output=" + directory_ +
                                "/journal/one.journal - 2>/dev/null";
    FILE *remote = popen(command.c_str(), "w");
    ASSERT_NE(remote, nullptr);
    for (unsigned i = 0; i < count; ++i) {
      const uint64_t time = kStart + 15 * kDay + i * 1000000ull;
      std::fprintf(remote,
                   "__REALTIME_TIMESTAMP=%llu\n__MONOTONIC_TIMESTAMP=%u\n"
                   "_BOOT_ID=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80\n_UID=0\n"
                   "_SYSTEMD_UNIT=ssh.service\nSYSLOG_IDENTIFIER=sshd\n_HOSTNAME=loop-test\n"
                   "MESSAGE=Accepted %s for root from 203.0.113.%u port 40000 ssh2%s\n\n",
                   static_cast<unsigned long long>(time), i + 1,
                   key.empty() ? "password" : "publickey", i % 250 + 1,
                   key.empty() ? "" : (": ED25519 " + key).c_str());
    }
    ASSERT_EQ(pclose(remote), 0);
  }

  // One run of the loop as login-watch --until-idle --from=oldest runs it; `stop_on`: a
  // text of a line after which the run is asked to stop, as SIGTERM would.
  // `learn`: a first start that learns from the past (every login of the test is older
  // than the run's start); `mail_to`: --mail-to.
  WatchCounts Watch(unsigned channels, const std::string &stop_on = std::string(),
                    const std::string &history = std::string(), bool learn = false,
                    const std::string &mail_to = std::string()) {
    CommandLine command;
    command.history = history;
    command.mail_to = mail_to;
    command.state_dir = state_;
    command.journal_dir = directory_ + "/journal";
    command.until_idle = true;
    Outbox outbox(state_, channels);
    JournalReader journal(command.journal_dir, command.sources);
    const std::optional<std::string> cursor = LoadCursor(state_);
    if (cursor) {
      journal.Resume(*cursor);
    } else {
      journal.StartAtOldest();
    }
    static volatile std::sig_atomic_t stop;
    stop = 0;
    auto say = [this, stop_on](const std::string &line) {
      lines_.push_back(line);
      if (!stop_on.empty() && line.find(stop_on) != std::string::npos) stop = 1;
    };
    Watcher watcher(
        {command, &PlannedAnalyze, journal, outbox, nullptr, say, stop, kStart + 100 * kDay});
    if (learn && !cursor) watcher.LearnFromPast();
    // Set for the loop alone, so that systemd-journal-remote sends nothing there.
    setenv("NOTIFY_SOCKET", (directory_ + "/notify").c_str(), 1);
    watcher.Run();
    unsetenv("NOTIFY_SOCKET");
    pending_ = outbox.Pending();
    return watcher.Counts();
  }

  // The notify messages sent so far (a few: the socket's queue is short, and the
  // watcher, on this thread, would wait for room).
  std::vector<std::string> Notified() {
    std::vector<std::string> messages;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(notify_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      messages.emplace_back(buffer, static_cast<size_t>(got));
    }
    return messages;
  }

  bool Said(const std::string &text) const {
    for (const std::string &line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string directory_, state_;
  std::vector<std::string> lines_;
  std::vector<OutboxAlert> pending_;
  int notify_ = -1;
};

// The hook's channel is never served here, so that every alert stays in the outbox.
constexpr unsigned kKeepAll = kChannelJournal | kChannelHook;

TEST_F(LoopTest, AFailedAnalysisIsTriedAgainAndItsAlertRaised) {
  const struct {
    AnalyzePlan::Failure failure;
    const char *said;
  } cases[] = {
      {AnalyzePlan::Failure::kFalse, "waits: Analyze gave false"},
      {AnalyzePlan::Failure::kRaise, "waits: Analyze raised an exception: history locked"},
  };
  WriteLogins(2);
  for (const auto &one : cases) {
    SCOPED_TRACE(one.said);
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_);
    lines_.clear();
    plan = AnalyzePlan();
    plan.failure = one.failure;
    plan.failures = 1;
    const WatchCounts counts = Watch(kKeepAll);
    EXPECT_EQ(plan.calls, 3u);  // the first login twice, the second once
    EXPECT_EQ(counts.analysed, 2u);
    EXPECT_EQ(counts.alerts, 2u);
    EXPECT_EQ(counts.returned_false + counts.raised, 1u);
    ASSERT_EQ(pending_.size(), 2u);
    EXPECT_EQ(pending_[0].alert["args"]["ip"], "203.0.113.1");  // in order
    EXPECT_EQ(pending_[1].alert["args"]["ip"], "203.0.113.2");
    EXPECT_TRUE(Said("the SSH login of root (uid 0) from 203.0.113.1 at 2026-01-01 19:33:20 UTC"));
    EXPECT_TRUE(Said(one.said));
    EXPECT_TRUE(Said("went through after 1 failed try"));
    const std::vector<std::string> notified = Notified();
    ASSERT_EQ(notified.size(), 3u) << ::testing::PrintToString(notified);
    EXPECT_EQ(notified[0], "STATUS=following the journal: 0 logins, 0 alerts since the start");
    EXPECT_EQ(notified[1].rfind("STATUS=1 login waits since ", 0), 0u) << notified[1];
    EXPECT_NE(notified[1].find(" UTC (1 try): "), std::string::npos) << notified[1];
    EXPECT_EQ(notified[2], "STATUS=following the journal: 1 login, 1 alert since the start");
  }
}

TEST_F(LoopTest, AStopWhileALoginWaitsKeepsThePositionBeforeIt) {
  WriteLogins(1);
  plan.failures = 1000;
  WatchCounts counts = Watch(kKeepAll, "waits: Analyze gave false");
  EXPECT_EQ(counts.analysed, 0u);
  EXPECT_EQ(counts.returned_false, 1u);
  EXPECT_TRUE(Said("stopping while the SSH login of root"));
  EXPECT_EQ(LoadCursor(state_), std::nullopt);  // never stored past the login

  plan = AnalyzePlan();  // the next start: the plugin works again
  counts = Watch(kKeepAll);
  EXPECT_EQ(counts.entries, 1u);
  EXPECT_EQ(counts.alerts, 1u);
  EXPECT_EQ(pending_.size(), 1u);
  EXPECT_NE(LoadCursor(state_), std::nullopt);
}

TEST_F(LoopTest, AnEmptyArrayLeavesThePositionToItsCadence) {
  const unsigned logins = 200;
  WriteLogins(logins);
  plan.empty_array = true;
  const std::string state = std::filesystem::canonical(state_);
  unsigned syncs = 0;
  testing_ground::directory_syncs::Observe([&](const std::string &synced) {
    if (synced == state) ++syncs;
  });
  const auto start = Clock::now();
  const WatchCounts counts = Watch(kKeepAll);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  testing_ground::directory_syncs::Observe(nullptr);
  EXPECT_EQ(counts.analysed, logins);
  EXPECT_EQ(counts.alerts, 0u);
  // The outbox's opening, the store at the journal's end, and one per kCursorInterval
  // that the run took: never one per login.
  EXPECT_LE(syncs, 2u + static_cast<unsigned>(seconds.count()) + 1u) << syncs << " syncs";
  EXPECT_NE(LoadCursor(state_), std::nullopt);
}

TEST_F(LoopTest, ThePositionStoredIsThatOfTheLastEntryFinished) {
  const unsigned logins = 5;
  WriteLogins(logins);
  JournalReader reader(directory_ + "/journal", SourceSettings());
  reader.StartAtOldest();
  for (unsigned i = 0; i < logins; ++i) ASSERT_TRUE(reader.Next());
  const std::string last = reader.Cursor();
  for (const bool empty_array : {true, false}) {  // stored at the journal's end; at alerts
    SCOPED_TRACE(empty_array ? "no alert" : "alerts");
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_);
    plan = AnalyzePlan();
    plan.empty_array = empty_array;
    EXPECT_EQ(Watch(kKeepAll).analysed, logins);
    EXPECT_EQ(LoadCursor(state_), last);
    EXPECT_EQ(Watch(kKeepAll).entries, 0u);  // the next start goes on after it
  }
}

TEST_F(LoopTest, TheStartLooksTheAlertsLeftInTheOutboxUpWithOneJournalHandle) {
  const unsigned left = 50;
  {
    Outbox outbox(state_, kKeepAll);  // a run killed before it sent them anywhere
    Json::Value alert;
    alert["label"] = "AbnormalLogin";
    alert["args"]["user"] = "alice";
    for (unsigned i = 0; i < left; ++i) outbox.Add(alert, true);
  }
  WriteLogins(1);
  plan.empty_array = true;
  journal_opens = 0;
  Watch(kKeepAll);
  EXPECT_EQ(journal_opens.load(), 1u);
  ASSERT_EQ(pending_.size(), left);
  for (const OutboxAlert &alert : pending_) EXPECT_EQ(alert.delivered, kChannelJournal);
}

// A history of the plugin's format for root (uid 0): a first login 30 days before the
// test's logins, a key from 192.0.2.10 (DE) and a password login from 198.51.100.7 (FR).
void MakeHistory(const std::string &path) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql;
  for (const char *statement : abnormal_login::kTableStatements) sql += statement;
  const std::string first = std::to_string(kStart / 1000000 - 15 * 86400);
  sql += "INSERT INTO first_login VALUES (0, " + first +
         ");"
         "INSERT INTO login (uid, ip, country, token, last_timestamp) VALUES "
         "(0, '192.0.2.10', 'DE', 'SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs', " +
         first + "), (0, '198.51.100.7', 'FR', '', " + first + ");";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string FieldOf(const std::vector<std::string> &entry, const std::string &name) {
  for (const std::string &field : entry) {
    if (field.rfind(name + "=", 0) == 0) return field.substr(name.size() + 1);
  }
  return "(none)";
}

// An alert says why (from the history as it was before Analyze) in the journal's MESSAGE
// and ALERT_REASON, in the outbox (read back by the next start) and in the hook's JSON
// line, beside the plugin's members, which stay as they were; a backlog alert says how
// late it is; the key's fingerprint is shown in full. Without a history to read, the alert
// goes out the same, its reason unavailable and said.
TEST_F(LoopTest, AnAlertSaysWhyAndABacklogAlertHowLate) {
  const std::string key = "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo";
  const std::string reason =
      "new key " + key + " from a new address; known: 1 key, 2 addresses, DE, FR";
  WriteLogins(1, key);
  const std::string history = directory_ + "/login.sqlite";
  MakeHistory(history);
  plan.plugins_alert = true;
  journal_sent.clear();
  const uint64_t before_usec = RealtimeNowUsec();
  Watch(kKeepAll, std::string(), history);
  const uint64_t login_usec = kStart + 15 * kDay;
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].reason, reason);
  EXPECT_GE(pending_[0].late_seconds, (before_usec - login_usec) / 1000000);

  ASSERT_EQ(journal_sent.size(), 1u);
  const std::vector<std::string> &entry = journal_sent[0];
  const std::string late = alert_reason::LateText(pending_[0].late_seconds);
  EXPECT_EQ(late.rfind("late by ", 0), 0u) << late;
  EXPECT_EQ(FieldOf(entry, "MESSAGE"),
            "abnormal login: root (uid 0) from 203.0.113.1, over SSH: " + reason + "; " + late);
  EXPECT_EQ(FieldOf(entry, "ALERT_REASON"), reason);
  EXPECT_EQ(FieldOf(entry, "ALERT_TOKEN"), key);
  EXPECT_EQ(FieldOf(entry, "ALERT_BACKLOG"), "1");
  EXPECT_EQ(FieldOf(entry, "ALERT_LATE_SECONDS"), std::to_string(pending_[0].late_seconds));
  EXPECT_EQ(FieldOf(entry, "ALERT_ID"), pending_[0].id);

  // The hook's line: the alert's members as before, "reason" and "late" beside them.
  Json::Value line;
  std::string error;
  const std::string text = AlertJsonLine(pending_[0]);
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &line, &error)) << text;
  EXPECT_EQ(line["reason"], reason);
  EXPECT_EQ(line["late"], late);
  line.removeMember("reason");
  line.removeMember("late");
  Json::Value plain = pending_[0].alert;
  plain["backlog"] = true;
  EXPECT_EQ(CompactJson(line), CompactJson(plain));
  EXPECT_EQ(text.find(R"({"args":{"ip":"203.0.113.1","protocol":"SSH","timestamp":")"), 0u) << text;
  {
    Outbox again(state_, kKeepAll);  // the next start reads the reason back
    ASSERT_EQ(again.Pending().size(), 1u);
    EXPECT_EQ(again.Pending()[0].reason, reason);
  }

  // No history to read: the same alert, its reason unavailable, and the watcher says why.
  std::filesystem::remove_all(state_);
  std::filesystem::create_directories(state_);
  lines_.clear();
  journal_sent.clear();
  Watch(kKeepAll, std::string(), directory_ + "/missing.sqlite");
  ASSERT_EQ(pending_.size(), 1u);
  EXPECT_EQ(pending_[0].reason, "reason unavailable");
  EXPECT_TRUE(Said("the reason of the alert for the SSH login of root (uid 0) from 203.0.113.1"));
  ASSERT_EQ(journal_sent.size(), 1u);
  EXPECT_EQ(FieldOf(journal_sent[0], "ALERT_REASON"), "reason unavailable");
}

// A first start that learns: every login of the past is analysed, none of its alerts is
// kept or sent, and the position is stored only once the past is learned, so that a stop
// before the end (here while a login waits) learns again from the oldest entry.
TEST_F(LoopTest, AFirstStartLearnsThePastAndSendsNoAlertForIt) {
  WriteLogins(3);
  plan.failures = 1;
  WatchCounts counts = Watch(kKeepAll, "waits: Analyze gave false", std::string(), true);
  EXPECT_TRUE(
      Said("stopping while learning from the journal's past (0 logins so far): the next "
           "start learns again from the oldest entry"));
  EXPECT_EQ(LoadCursor(state_), std::nullopt);

  plan = AnalyzePlan();
  lines_.clear();
  counts = Watch(kKeepAll, std::string(), std::string(), true);
  EXPECT_EQ(counts.analysed, 3u);
  EXPECT_EQ(counts.learned, 3u);
  EXPECT_EQ(counts.learned_users, 1u);
  EXPECT_EQ(counts.learned_alerts, 3u);  // the test's Analyze alerts on every login
  EXPECT_EQ(counts.alerts, 0u);
  EXPECT_TRUE(pending_.empty());
  EXPECT_TRUE(
      Said("learned from the journal's past: 3 logins of 1 user, 2026-01-01 19:33:20 UTC "
           "to 2026-01-01 19:33:22 UTC; the past would have raised 3 alerts, sent nowhere "
           "(login-replay --journal --backtest --explain shows them); following live "
           "logins"))
      << ::testing::PrintToString(lines_);
  EXPECT_NE(LoadCursor(state_), std::nullopt);
  const std::optional<WatchStatus> status = LoadStatus(state_);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->learning);
  EXPECT_EQ(status->learned_logins, 3u);
  EXPECT_EQ(status->analysed, 0u);  // the live logins: none yet
  EXPECT_TRUE(status->stopped);
}

// The mail channel ends at the mail sender's queue: each alert queued once, by its id, the
// outbox done with it then; an alert left in the outbox whose mail was sent before a crash
// (its mark is there) is not queued again.
TEST_F(LoopTest, TheMailChannelEndsAtTheQueueOnceEachAlert) {
  const std::string queue = state_ + "/" + kMailQueue;
  const auto queued = [&] {
    std::vector<std::string> names;
    if (!std::filesystem::exists(queue)) return names;
    for (const auto &entry : std::filesystem::directory_iterator(queue)) {
      names.push_back(entry.path().filename());
    }
    return names;
  };
  WriteLogins(2);
  Watch(kChannelJournal | kChannelMail, std::string(), std::string(), false, "root");
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(queued().size(), 2u);
  for (const std::string &name : queued()) {
    std::ifstream file(queue + "/" + name);
    const std::string text(std::istreambuf_iterator<char>(file), {});
    EXPECT_NE(text.find("\"id\":\"" + name + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"to\":\"root\""), std::string::npos) << text;
  }
  std::filesystem::remove_all(queue);

  std::string id;
  {
    Outbox outbox(state_, kChannelJournal | kChannelMail);  // a run killed after the send
    Json::Value alert;
    alert["label"] = "AbnormalLogin";
    alert["args"]["user"] = "alice";
    id = outbox.Add(alert, false).id;
    outbox.MarkDelivered(id, kChannelJournal);
  }
  std::filesystem::create_directories(state_ + "/" + kMailSent);
  std::ofstream(state_ + "/" + kMailSent + "/" + id);
  Watch(kChannelJournal | kChannelMail, std::string(), std::string(), false, "root");
  EXPECT_TRUE(pending_.empty());
  EXPECT_TRUE(queued().empty()) << ::testing::PrintToString(queued());
}

}  // namespace
}  // namespace login_watch
