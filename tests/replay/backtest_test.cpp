// login-replay --backtest against the plugin itself: on random streams of events (valid,
// malformed, local, relay, first logins, logins at the learning window's edges, new and
// known sources, with and without tokens and countries), the backtest gives exactly the
// alerts, the plugin's log lines and the final rows that the plugin gives when it is
// called once per event from the same starting history; --explain gives one line per
// event whose alerts are those alerts; an interrupted backtest keeps what it did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "history_file.h"
#include "history_format/learning_window.h"
#include "program_run.h"
#include "scratch_directory.h"
#include "stream_maker.h"
#include "thread_waits.h"

namespace replay_test {
namespace {

using testing_ground::QueryHistory;
using testing_ground::Rows;

const std::string kProgram = LOGIN_REPLAY_PROGRAM;
const std::string kRoot = BACKTEST_TEST_ROOT;
const std::string kPluginHistory = kRoot + "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite";
const std::string kGeoIpV4 = "--geoip-v4=" + kRoot + "/usr/share/geoip/GeoLiteCity.dat";
const std::string kGeoIpV6 = "--geoip-v6=" + kRoot + "/usr/share/geoip/GeoLiteCityv6.dat";

constexpr uint64_t kWindow = abnormal_login::kLearningWindowSeconds;

// Every row of both tables, with the storage class of each number, in key order.
Rows AllRows(const std::string &history) {
  Rows rows = QueryHistory(history,
                           "SELECT id, uid, typeof(uid), ip, country, token, last_timestamp, "
                           "typeof(last_timestamp) FROM login ORDER BY id;");
  const Rows first = QueryHistory(
      history,
      "SELECT uid, typeof(uid), timestamp, typeof(timestamp) FROM first_login ORDER BY "
      "uid;");
  rows.insert(rows.end(), first.begin(), first.end());
  return rows;
}

// The plugin's own log lines in a run's standard error, with their positions.
std::vector<std::string> PluginLines(const std::string &err) {
  std::vector<std::string> lines;
  for (const std::string &line : replay_test::Lines(err)) {
    if (line.find(": abnormal_login: ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class BacktestTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(kRoot + "/var"); }

  ProgramRun Run(std::vector<std::string> arguments, const std::string &input = "") {
    arguments.insert(arguments.begin(), "--no-syslog");
    return RunProgram(kProgram, arguments, input, scratch_.Path());
  }
  ProgramRun Backtest(const std::string &history, std::vector<std::string> arguments,
                      const std::string &input = "") {
    arguments.insert(arguments.begin(), {"--backtest=" + history, kGeoIpV4, kGeoIpV6});
    return Run(arguments, input);
  }

  ScratchDirectory scratch_{BACKTEST_SCRATCH_PARENT};
};

// ---- the differential test -----------------------------------------------------------

class DifferentialTest : public BacktestTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(DifferentialTest, GivesTheAlertsLogLinesAndRowsOfTheOneEventAtATimePath) {
  const std::vector<std::string> lines = StreamMaker(GetParam()).Lines(400);
  // The starting history: the plugin's, after the stream's first events.
  const std::string head = scratch_.WriteFile("head.jsonl", Joined(lines, 0, 60));
  const std::string rest = scratch_.WriteFile("rest.jsonl", Joined(lines, 60, lines.size()));
  ASSERT_NE(Run({"--plugin=" BACKTEST_TEST_PLUGIN, head}).exit_status, -1);
  const std::string backtest_history = scratch_.Path() + "/backtest.sqlite";
  const std::string explain_history = scratch_.Path() + "/explain.sqlite";
  std::filesystem::copy_file(kPluginHistory, backtest_history);
  std::filesystem::copy_file(kPluginHistory, explain_history);

  const ProgramRun one_by_one = Run({"--plugin=" BACKTEST_TEST_PLUGIN, "--with-source", rest});
  const ProgramRun backtest =
      Backtest(backtest_history, {"--jobs=1", "--with-source", "--log-level=debug", rest});
  EXPECT_EQ(backtest.exit_status, one_by_one.exit_status) << backtest.err;
  EXPECT_EQ(backtest.out, one_by_one.out);
  EXPECT_EQ(PluginLines(backtest.err), PluginLines(one_by_one.err));
  const Rows rows = AllRows(kPluginHistory);
  EXPECT_EQ(AllRows(backtest_history), rows);
  EXPECT_GT(rows.size(), 10u);

  // --explain: one line per non-blank line, the alert lines exactly the alerts, and a
  // reason that names what decided.
  const ProgramRun explained = Backtest(explain_history, {"--jobs=1", "--explain", rest});
  EXPECT_EQ(AllRows(explain_history), rows);
  std::string alerts;
  std::vector<std::string> decisions;
  size_t non_blank = 0;
  for (size_t i = 60; i < lines.size(); ++i) non_blank += lines[i].empty() ? 0 : 1;
  const auto explanation = replay_test::Lines(explained.out);
  ASSERT_EQ(explanation.size(), non_blank) << explained.err;
  for (const std::string &text : explanation) {
    const Json::Value line = ParseJson(text);
    const std::string decision = line["decision"].asString();
    decisions.push_back(decision);
    EXPECT_EQ(line["file"].asString(), rest);
    EXPECT_FALSE(line["reason"].asString().empty()) << text;
    if (decision == "alert") {
      Json::Value wrapped(Json::objectValue);
      wrapped["file"] = line["file"];
      wrapped["line"] = line["line"];
      wrapped["alert"] = line["alert"];
      Json::StreamWriterBuilder compact;
      compact["indentation"] = "";
      compact["emitUTF8"] = true;
      alerts += Json::writeString(compact, wrapped) + "\n";
    } else if (decision == "known") {
      EXPECT_GT(line["row"].asInt64(), 0) << text;
      EXPECT_TRUE(line["by"] == "address" || line["by"] == "token" || line["by"] == "country")
          << text;
    } else if (decision == "learning") {
      EXPECT_GT(line["seconds_left"].asUInt64(), 0u) << text;
      EXPECT_LE(line["seconds_left"].asUInt64(), kWindow) << text;
    } else if (decision == "invalid") {
      EXPECT_TRUE(line["check"].isString()) << text;
    }
  }
  EXPECT_EQ(alerts, one_by_one.out);
  for (const char *kind :
       {"alert", "known", "learning", "invalid", "local", "first_login", "skipped"}) {
    EXPECT_NE(std::find(decisions.begin(), decisions.end(), kind), decisions.end()) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1, 2, 3, 4));

// ---- the summary, the options, an interrupted run ------------------------------------

TEST_F(BacktestTest, SummaryCountsEveryDecisionAsTextOrJson) {
  const std::string events =
      StreamMaker(9).Lines(1)[0] + "\n" +
      R"({"UNIXTIME":"1700000000","ARGS":{"USER":"a","UID":"1","IP":"10.0.0.1"}})"
      "\n";
  const ProgramRun text = Backtest(scratch_.Path() + "/a.sqlite", {}, events);
  EXPECT_EQ(text.exit_status, 0) << text.err;
  const auto err = replay_test::Lines(text.err);
  ASSERT_FALSE(err.empty());
  EXPECT_NE(err.back().find("backtest of 2 events in "), std::string::npos) << err.back();
  EXPECT_NE(err.back().find(" 1 local, 1 first_login, "), std::string::npos) << err.back();

  const ProgramRun json = Backtest(scratch_.Path() + "/b.sqlite", {"--json"}, events);
  const Json::Value summary = ParseJson(replay_test::Lines(json.err).back());
  EXPECT_EQ(summary["events"].asUInt64(), 2u);
  EXPECT_EQ(summary["decisions"]["local"].asUInt64(), 1u);
  EXPECT_EQ(summary["decisions"]["first_login"].asUInt64(), 1u);
  EXPECT_EQ(summary["alerts"].asUInt64(), 0u);
  EXPECT_TRUE(summary["seconds"].isDouble());
  EXPECT_TRUE(summary["stopped"].isNull());
}

// The plugin's lines below the level shown are counted by their line number instead.
TEST_F(BacktestTest, LogLinesBelowTheLevelAreCountedByLineNumber) {
  const std::string events =
      R"({"UNIXTIME":"1700000000","ARGS":{"USER":"a","UID":"1","IP":"9.9.9.9"}})"
      "\n"
      R"({"UNIXTIME":"1700000100","ARGS":{"USER":"a","UID":"1","IP":"9.9.9.9"}})"
      "\n";
  const ProgramRun quiet = Backtest(scratch_.Path() + "/quiet.sqlite", {}, events);
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(PluginLines(quiet.err), std::vector<std::string>());
  EXPECT_NE(quiet.err.find("; 2 log lines of the plugin below info not shown (2 of line 69)"),
            std::string::npos)
      << quiet.err;
  const ProgramRun json = Backtest(scratch_.Path() + "/json.sqlite", {"--json"}, events);
  const Json::Value summary = ParseJson(replay_test::Lines(json.err).back());
  EXPECT_EQ(summary["log_lines_not_shown"]["69"].asUInt64(), 2u) << json.err;
  EXPECT_EQ(summary["log_level"].asString(), "info");

  const ProgramRun shown =
      Backtest(scratch_.Path() + "/shown.sqlite", {"--log-level=debug"}, events);
  const std::vector<std::string> lines = PluginLines(shown.err);
  ASSERT_EQ(lines.size(), 2u) << shown.err;
  EXPECT_EQ(lines[0].rfind("<stdin>:1: abnormal_login: debug: abnormal_login:69 ", 0), 0u)
      << lines[0];
  EXPECT_EQ(shown.err.find("not shown"), std::string::npos) << shown.err;
}

// A City file that cannot be opened: the plugin's line, then what it means for the run,
// with one part and with several.
TEST_F(BacktestTest, MissingCityFileIsSaidAfterThePluginsLine) {
  for (const char *jobs : {"--jobs=1", "--jobs=3"}) {
    const ProgramRun run = Run({"--backtest=" + scratch_.Path() + "/c" + jobs + ".sqlite",
                                "--geoip-v4=" + scratch_.Path() + "/none.dat", kGeoIpV6, jobs},
                               "");
    const std::vector<std::string> lines = replay_test::Lines(run.err);
    ASSERT_GE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "abnormal_login: err: abnormal_login:64 Fail to open geoip library")
        << jobs;
    EXPECT_EQ(lines[1], "login-replay: " + scratch_.Path() +
                            "/none.dat: no GeoIP City database; its addresses are analysed "
                            "without a country")
        << jobs;
  }
}

struct UsageCase {
  const char *name;
  std::vector<std::string> arguments;
};

class BacktestUsageTest : public BacktestTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BacktestUsageTest, IsAUsageError) {
  const ProgramRun run = Run(GetParam().arguments);
  EXPECT_EQ(run.exit_status, 2) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BacktestUsageTest,
    ::testing::Values(UsageCase{"ExplainWithoutBacktest", {"--explain"}},
                      UsageCase{"JsonWithoutBacktest", {"--json"}},
                      UsageCase{"GeoIpWithoutBacktest", {"--geoip-v4=x.dat"}},
                      UsageCase{"EmptyHistory", {"--backtest="}},
                      UsageCase{"JobsWithoutBacktest", {"--jobs=2"}},
                      UsageCase{"NoJobs", {"--backtest=h.sqlite", "-j", "0"}},
                      UsageCase{"JobsNoNumber", {"--backtest=h.sqlite", "--jobs=two"}},
                      UsageCase{"UnknownLogLevel", {"--backtest=h.sqlite", "--log-level=loud"}},
                      UsageCase{"BacktestWithPlugin", {"--backtest=h.sqlite", "--plugin=x.so"}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(BacktestTest, RefusesAHistoryThatIsASymbolicLink) {
  const std::string target = scratch_.WriteFile("target", "");
  const std::string link = scratch_.Path() + "/link.sqlite";
  std::filesystem::create_symlink(target, link);
  const ProgramRun run = Backtest(link, {}, "");
  EXPECT_EQ(run.exit_status, 5) << run.err;
  EXPECT_NE(run.err.find(link + " is not a file of this user's own"), std::string::npos) << run.err;
}

// The rows of both tables without the ids, which depend on the order of the writers.
Rows RowsWithoutIds(const std::string &history) {
  Rows rows = QueryHistory(history,
                           "SELECT uid, typeof(uid), ip, country, token, last_timestamp FROM "
                           "login ORDER BY uid, ip, token;");
  const Rows first = QueryHistory(history, "SELECT uid, timestamp FROM first_login ORDER BY uid;");
  rows.insert(rows.end(), first.begin(), first.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The stream with every user id made another's: "9" before it.
std::string OtherUsers(std::string text) {
  const std::string member = "\"UID\":\"";
  for (size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + 1)) {
    text.insert(at + member.size(), "9");
  }
  return text;
}

TEST_F(BacktestTest, PluginsOwnHistoryIsSharedWithARunningHost) {
  const std::string host_events =
      scratch_.WriteFile("host.jsonl", Joined(StreamMaker(11).Lines(300), 0, 300));
  const std::string backtest_events = scratch_.WriteFile(
      "backtest.jsonl", OtherUsers(Joined(StreamMaker(12).Lines(2000), 0, 2000)));
  const std::string plugin = "--plugin=" BACKTEST_TEST_PLUGIN;

  // Each alone: the host's events through the plugin, the others backtested apart.
  const ProgramRun host_alone = Run({plugin, host_events});
  Rows expected = RowsWithoutIds(kPluginHistory);
  const std::string apart = scratch_.Path() + "/apart.sqlite";
  const ProgramRun backtest_alone = Backtest(apart, {}, ReadWhole(backtest_events));
  const Rows apart_rows = RowsWithoutIds(apart);
  expected.insert(expected.end(), apart_rows.begin(), apart_rows.end());
  std::sort(expected.begin(), expected.end());

  // Both at once on the plugin's own history, the backtest named to it; its data
  // directory there, as the host's first call would have made it.
  std::filesystem::remove_all(kRoot + "/var");
  std::filesystem::create_directories(std::filesystem::path(kPluginHistory).parent_path());
  ScratchDirectory host_scratch{BACKTEST_SCRATCH_PARENT};
  ProgramRun host;
  std::thread host_thread([&] {
    host = RunProgram(kProgram, {"--no-syslog", plugin, host_events}, "", host_scratch.Path());
  });
  const ProgramRun backtest = RunProgram(
      BACKTEST_ROOTED_PROGRAM, {"--no-syslog", "--backtest=" + kPluginHistory, backtest_events}, "",
      scratch_.Path());
  host_thread.join();

  EXPECT_EQ(backtest.exit_status, backtest_alone.exit_status) << backtest.err;
  EXPECT_NE(backtest.err.find(" is the plugin's own history: short transactions, taking turns"),
            std::string::npos)
      << backtest.err;
  EXPECT_EQ(backtest.out, backtest_alone.out);
  EXPECT_EQ(host.out, host_alone.out);
  EXPECT_EQ(PluginLines(host.err), PluginLines(host_alone.err));
  EXPECT_EQ(RowsWithoutIds(kPluginHistory), expected);
}

// Whether process `pid` waits in a read of its standard input.
bool WaitsOnStandardInput(pid_t pid) {
  const std::optional<testing_ground::BlockedCall> call = testing_ground::BlockedIn(pid, pid);
  return call && call->number == SYS_read && call->first_argument == 0;
}

// A backtest reading its events from a pipe, stopped by a signal once it has done every
// line written to it and waits for more.
class PipedBacktest {
 public:
  PipedBacktest(const std::string &history, const std::string &err_path, const std::string &text,
                const std::string &jobs = "--jobs=1")
      : err_path_(err_path) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_WRONLY);
      dup2(input[0], 0);
      dup2(null, 1);
      dup2(err, 2);
      close(input[1]);
      const std::string backtest = "--backtest=" + history;
      execl(kProgram.c_str(), kProgram.c_str(), "--no-syslog", backtest.c_str(), kGeoIpV4.c_str(),
            kGeoIpV6.c_str(), jobs.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    for (size_t done = 0; done < text.size();) {
      const ssize_t written = write(input_, text.data() + done, text.size() - done);
      if (written <= 0) throw std::runtime_error("write");
      done += static_cast<size_t>(written);
    }
  }
  ~PipedBacktest() {
    if (input_ >= 0) close(input_);
  }

  // Every line is in the pipe: once the program waits for more, it has done them all.
  void WaitUntilEveryLineIsDone() const {
    EXPECT_TRUE(testing_ground::WaitUntil([&] { return WaitsOnStandardInput(child_); },
                                          std::chrono::minutes(2)));
  }
  // Sends `signal`, waits for the end; gives the wait status.
  int Stop(int signal) {
    kill(child_, signal);
    int status = 0;
    waitpid(child_, &status, 0);
    close(input_);
    input_ = -1;
    return status;
  }
  std::string Err() const { return ReadWhole(err_path_); }

 private:
  std::string err_path_;
  pid_t child_ = -1;
  int input_ = -1;
};

// One part and several: the history holds every event up to the last line read.
class InterruptedTest : public BacktestTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(InterruptedTest, KeepsEveryEventBeforeItAndSaysSo) {
  const std::vector<std::string> lines = StreamMaker(5).Lines(700);
  const std::string history = scratch_.Path() + "/interrupted.sqlite";
  const std::string text = Joined(lines, 0, lines.size());
  PipedBacktest run(history, scratch_.Path() + "/interrupted.err", text, GetParam());
  run.WaitUntilEveryLineIsDone();
  const int status = run.Stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  const std::string err = run.Err();
  EXPECT_NE(err.find("interrupted by SIGTERM after <stdin>:" + std::to_string(lines.size())),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("the history is consistent and holds every event up to there"),
            std::string::npos)
      << err;

  // The same events run to their end leave the same rows.
  const std::string whole = scratch_.Path() + "/whole.sqlite";
  Backtest(whole, {}, text);
  EXPECT_EQ(RowsWithoutIds(history), RowsWithoutIds(whole));
  EXPECT_FALSE(std::filesystem::exists(history + ".part-0"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, InterruptedTest, ::testing::Values("--jobs=1", "--jobs=4"));

// The commit after a signal fails (a reader holds the file past the connection's wait for
// its lock): the run still ends with its status and says what the history holds.
TEST_F(BacktestTest, FailedCommitAfterASignalSaysWhatTheHistoryHolds) {
  const std::string history = scratch_.Path() + "/held.sqlite";
  ASSERT_EQ(Backtest(history, {}, "").exit_status, 0);  // the file with its tables
  const std::string text = Joined(StreamMaker(6).Lines(30), 0, 30);
  PipedBacktest run(history, scratch_.Path() + "/held.err", text);
  run.WaitUntilEveryLineIsDone();
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(history.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM login;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const int status = run.Stop(SIGINT);
  sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  const std::string err = run.Err();
  EXPECT_NE(err.find("cannot commit to the history"), std::string::npos) << err;
  EXPECT_NE(err.find("; the history holds every event up to the start"), std::string::npos) << err;
  EXPECT_EQ(QueryHistory(history, "SELECT count(*) FROM login;"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace replay_test
