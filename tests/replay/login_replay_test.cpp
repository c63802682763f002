// login-replay run as a user runs it: as a child process, on the real plugin (a copy
// rooted in this test's build directory, with the demo's GeoIP databases) and on two
// small libraries that a host must cope with.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "scratch_directory.h"

namespace replay_test {
namespace {

const std::string kProgram = LOGIN_REPLAY_PROGRAM;
const std::string kPlugin = REPLAY_TEST_PLUGIN;
const std::string kPluginOption = "--plugin=" + kPlugin;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The last line of standard error: login-replay's summary.
std::string Summary(const ProgramRun &run) {
  const auto lines = Lines(run.err);
  return lines.empty() ? std::string() : lines.back();
}

// A login from a LAN address: analysed as "local" without touching the store.
const char kLocalLogin[] =
    R"({"UNIXTIME":"1709539200","ARGS":{"USER":"alice","UID":"1001","IP":"192.168.10.21","PROTOCOL":"SMB"}})";

class LoginReplayTest : public ::testing::Test {
 protected:
  // The plugin's history starts empty for every test; its GeoIP files stay.
  void SetUp() override { ForgetHistory(); }
  static void ForgetHistory() {
    std::filesystem::remove_all(std::string(REPLAY_TEST_ROOT) + "/var");
  }

  // Runs login-replay on the test plugin, not forwarding to the system log.
  ProgramRun Replay(std::vector<std::string> arguments, const std::string &input = "") {
    arguments.insert(arguments.begin(), {"--no-syslog", kPluginOption});
    return RunProgram(kProgram, arguments, input, scratch_.Path());
  }
  ProgramRun RunPlain(const std::vector<std::string> &arguments, const std::string &input = "") {
    return RunProgram(kProgram, arguments, input, scratch_.Path());
  }

  ScratchDirectory scratch_{REPLAY_SCRATCH_PARENT};
};

// --- the demo --------------------------------------------------------------------------

TEST_F(LoginReplayTest, DemoPrintsExactlyItsExpectedAlertsAndCountsItsMalformedLines) {
  const ProgramRun run = Replay({DEMO_EVENTS});
  EXPECT_EQ(run.out, ReadFile(DEMO_EXPECTED_ALERTS));
  EXPECT_EQ(Summary(run),
            "login-replay: 90 events read, 88 passed, 86 true, 2 false, 0 raised, 4 alerts, "
            "2 lines skipped");
  const std::string events = DEMO_EVENTS;
  EXPECT_TRUE(Contains(run.err, events + ":30: invalid JSON, line skipped: ")) << run.err;
  EXPECT_TRUE(Contains(run.err, events + ":41: invalid JSON, line skipped: ")) << run.err;
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(LoginReplayTest, DemoRunAgainFindsEverySourceKnown) {
  ASSERT_EQ(Replay({DEMO_EVENTS}).out, ReadFile(DEMO_EXPECTED_ALERTS));
  const ProgramRun again = Replay({DEMO_EVENTS});
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(Contains(Summary(again), " 0 alerts, ")) << again.err;
}

TEST_F(LoginReplayTest, WithSourceWrapsEachAlertWithTheLineOfItsEvent) {
  const ProgramRun run = Replay({"--with-source", DEMO_EVENTS});
  const auto expected = Lines(ReadFile(DEMO_EXPECTED_ALERTS));
  const auto events = Lines(ReadFile(DEMO_EVENTS));
  const auto printed = Lines(run.out);
  ASSERT_EQ(printed.size(), expected.size()) << run.out;
  for (size_t i = 0; i < printed.size(); ++i) {
    const Json::Value wrapped = ParseJson(printed[i]);
    EXPECT_EQ(wrapped["file"].asString(), DEMO_EVENTS);
    EXPECT_EQ(wrapped["alert"], ParseJson(expected[i]));
    const auto line = wrapped["line"].asUInt64();
    ASSERT_TRUE(line >= 1 && line <= events.size()) << printed[i];
    const Json::Value event = ParseJson(events[line - 1]);
    EXPECT_EQ(event["UNIXTIME"], wrapped["alert"]["args"]["timestamp"]) << printed[i];
    EXPECT_EQ(event["ARGS"]["USER"], wrapped["alert"]["args"]["user"]) << printed[i];
  }
}

// --- input lines -----------------------------------------------------------------------

class MalformedLineTest : public LoginReplayTest,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(MalformedLineTest, IsReportedWithItsPositionAndNotPassed) {
  const ProgramRun run =
      Replay({}, std::string(kLocalLogin) + "\n" + GetParam() + "\n" + kLocalLogin + "\n");
  const auto err = Lines(run.err);
  ASSERT_EQ(err.size(), 2u) << run.err;
  EXPECT_EQ(err[0].rfind("<stdin>:2: invalid JSON, line skipped: ", 0), 0u) << err[0];
  EXPECT_EQ(err[1],
            "login-replay: 3 events read, 2 passed, 2 true, 0 false, 0 raised, 0 alerts, "
            "1 line skipped");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedLineTest,
    ::testing::Values<std::string>(R"({"UNIXTIME":"1709539200","ARGS":{"USER":"al)",
                                   "-- log collector restarted --", R"({"ARGS":{}} {"ARGS":{}})",
                                   R"({"ARGS":{}} // comment)", R"({'ARGS':{}})", R"({"ARGS":{},})",
                                   "NaN", "\xEF\xBB\xBF\xEF\xBB\xBF{}", std::string(5000, '[')));

TEST_F(LoginReplayTest, InvalidLinesAreNumberedWithinTheirOwnInput) {
  const std::string first = scratch_.WriteFile("first.jsonl", std::string(kLocalLogin) + "\n\n{\n");
  const std::string second =
      scratch_.WriteFile("second.jsonl", "}\n" + std::string(kLocalLogin) + "\n");
  const ProgramRun run = Replay({first, "-", second}, "oops\n");
  const auto err = Lines(run.err);
  ASSERT_EQ(err.size(), 4u) << run.err;
  EXPECT_EQ(err[0].rfind(first + ":3: invalid JSON, line skipped: ", 0), 0u) << err[0];
  EXPECT_EQ(err[1].rfind("<stdin>:1: invalid JSON, line skipped: ", 0), 0u) << err[1];
  EXPECT_EQ(err[2].rfind(second + ":1: invalid JSON, line skipped: ", 0), 0u) << err[2];
  EXPECT_EQ(err[3],
            "login-replay: 5 events read, 2 passed, 2 true, 0 false, 0 raised, 0 alerts, "
            "3 lines skipped");
  EXPECT_EQ(run.exit_status, 1);
}

class NoEventTest : public LoginReplayTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NoEventTest, ReadsNothingAndSucceeds) {
  const ProgramRun run = Replay({}, GetParam());
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "login-replay: 0 events read, 0 passed, 0 true, 0 false, 0 raised, 0 alerts, "
            "0 lines skipped\n");
  EXPECT_EQ(run.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoEventTest,
                         ::testing::Values("", "\n", "\n\n\n", " \t\r\n  \n\t"));

TEST_F(LoginReplayTest, LastLineWithoutNewlineIsStillAnEvent) {
  const ProgramRun run = Replay({}, kLocalLogin);
  EXPECT_EQ(
      Summary(run),
      "login-replay: 1 event read, 1 passed, 1 true, 0 false, 0 raised, 0 alerts, 0 lines skipped");
  EXPECT_EQ(run.exit_status, 0);
}

// --- what the plugin logs --------------------------------------------------------------

TEST_F(LoginReplayTest, RejectedEventsShowThePluginsLogLineWithLevelAndPosition) {
  // Valid JSON is the plugin's to judge: none of these is an event, and it says so.
  const ProgramRun run = Replay({}, "5\nnull\n\n[]\n\"alice\"\n{}\n");
  EXPECT_EQ(run.err,
            "<stdin>:1: abnormal_login: err: abnormal_login:112 Invalid event [5]\n"
            "<stdin>:2: abnormal_login: err: abnormal_login:112 Invalid event [null]\n"
            "<stdin>:4: abnormal_login: err: abnormal_login:112 Invalid event [[]]\n"
            "<stdin>:5: abnormal_login: err: abnormal_login:112 Invalid event [\"alice\"]\n"
            "<stdin>:6: abnormal_login: err: abnormal_login:112 Invalid event [{}]\n"
            "login-replay: 5 events read, 5 passed, 0 true, 5 false, 0 raised, 0 alerts, "
            "0 lines skipped\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(LoginReplayTest, LookupMissIsShownAtDebugLevel) {
  const std::string event =
      R"({"UNIXTIME":"1709539200","ARGS":{"USER":"erin","UID":"1005","IP":"203.0.113.200"}})";
  const std::string events = scratch_.WriteFile("erin.jsonl", "\n" + event + "\n");
  const ProgramRun run = Replay({events});
  EXPECT_EQ(Lines(run.err).front(), events +
                                        ":2: abnormal_login: debug: abnormal_login:69 Fail to get "
                                        "geoip record of [203.0.113.200]");
  EXPECT_EQ(run.exit_status, 0);
}

// --- inputs that cannot be read --------------------------------------------------------

TEST_F(LoginReplayTest, UnreadableInputsAreReportedAndTheOthersStillReplayed) {
  const std::string missing = scratch_.Path() + "/missing.jsonl";
  const std::string good = scratch_.WriteFile("good.jsonl", std::string(kLocalLogin) + "\n");
  const ProgramRun run = Replay({missing, scratch_.Path(), good});
  const auto err = Lines(run.err);
  ASSERT_EQ(err.size(), 3u) << run.err;
  EXPECT_EQ(err[0], "login-replay: cannot open " + missing + ": No such file or directory");
  EXPECT_EQ(err[1].rfind("login-replay: cannot read " + scratch_.Path() + ": Is a directory", 0),
            0u)
      << err[1];
  EXPECT_EQ(err[2],
            "login-replay: 1 event read, 1 passed, 1 true, 0 false, 0 raised, 0 alerts, "
            "0 lines skipped, 2 inputs unreadable");
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(LoginReplayTest, AlertsThatCannotBeWrittenFailTheRun) {
  // bob's first login from France, then one from Germany after his learning window.
  const std::string input =
      R"({"UNIXTIME":"1709630100","ARGS":{"USER":"bob","UID":"1002","IP":"198.51.100.20"}})"
      "\n"
      R"({"UNIXTIME":"1711204200","ARGS":{"USER":"bob","UID":"1002","IP":"192.0.2.150"}})"
      "\n";
  ASSERT_EQ(Lines(Replay({}, input).out).size(), 1u);
  ForgetHistory();
  const ProgramRun run =
      RunProgram(kProgram, {"--no-syslog", kPluginOption}, input, scratch_.Path(), "/dev/full");
  EXPECT_EQ(Lines(run.err).back(), "login-replay: cannot write the alerts to standard output");
  EXPECT_EQ(run.exit_status, 1);
}

// --- the command line ------------------------------------------------------------------

struct UsageCase {
  std::vector<std::string> arguments;
  const char *message;  // a line that standard error must hold
};

class UsageErrorTest : public LoginReplayTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithStatusTwoAndAHint) {
  const ProgramRun run = RunPlain(GetParam().arguments, kLocalLogin);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, GetParam().message)) << run.err;
  EXPECT_TRUE(Contains(run.err, "Try 'login-replay --help' for more information.\n")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, UsageErrorTest,
    ::testing::Values(UsageCase{{"--bogus"}, "unrecognized option '--bogus'"},
                      UsageCase{{"-x"}, "invalid option -- 'x'"},
                      UsageCase{{"--plugin"}, "option '--plugin' requires an argument"},
                      UsageCase{{"--plugin="}, "login-replay: the plugin path must not be empty"},
                      UsageCase{{"--help=yes"}, "option '--help' doesn't allow an argument"},
                      // The journal's sources, in login-watch's words, and only with it.
                      UsageCase{{"--ssh-token=none"},
                                "--sources, --ssh-unit, --smb-unit, --unit and --ssh-token go "
                                "with --journal"},
                      UsageCase{{"--journal=.", "--unit=nfs=nfs.service"},
                                "--unit takes SOURCE=UNIT: one of ssh, smb, imap, pop3, smtp, "
                                "ftp, and a systemd unit name (smtp=postfix.service)"},
                      UsageCase{{"--journal=.", "--sources=ssh,nfs"},
                                "--sources takes a list of ssh, smb, imap, pop3, smtp, ftp, "
                                "separated by commas"},
                      UsageCase{{"--journal=.", "--ssh-token=maybe"},
                                "--ssh-token takes key or none"},
                      UsageCase{{"--journal=.", "--smb-unit="}, "--smb-unit is empty"}));

TEST_F(LoginReplayTest, HelpListsOptionsAndExitStatuses) {
  const ProgramRun run = RunPlain({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.rfind("Usage: login-replay [OPTION]... [FILE]...\n", 0), 0u) << run.out;
  for (const char *part :
       {"--plugin=PATH", "--with-source", "--no-syslog", "--version", "Exit status:"}) {
    EXPECT_TRUE(Contains(run.out, part)) << part;
  }
  EXPECT_EQ(run.err, "");
}

// help2man makes the manual page from --help, and a terminal is 80 columns wide: every
// line fits in 79.
TEST_F(LoginReplayTest, EveryHelpLineFitsInSeventyNineColumns) {
  const ProgramRun run = RunPlain({"--help"});
  ASSERT_EQ(run.exit_status, 0);
  const std::vector<std::string> lines = Lines(run.out);
  for (const std::string &line : lines) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_GT(lines.size(), 40u);
}

TEST_F(LoginReplayTest, VersionIsTheProjectVersion) {
  const ProgramRun run = RunPlain({"--version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, std::string("login-replay (abnormal_login) ") + PROJECT_VERSION_TEXT + "\n");
}

TEST_F(LoginReplayTest, OptionsMayFollowFileNames) {
  const std::string events = scratch_.WriteFile("local.jsonl", std::string(kLocalLogin) + "\n");
  const ProgramRun run = RunPlain({events, "--no-syslog", kPluginOption});
  EXPECT_EQ(
      Summary(run),
      "login-replay: 1 event read, 1 passed, 1 true, 0 false, 0 raised, 0 alerts, 0 lines skipped");
  EXPECT_EQ(run.exit_status, 0);
}

// --- plugins that cannot be used -------------------------------------------------------

struct UnusablePluginCase {
  const char *name;
  std::string (*make)(const ScratchDirectory &scratch);  // gives the path to pass
  // Standard error starts with "login-replay: " + before + path + after.
  const char *before;
  const char *after;
};

class UnusablePluginTest : public LoginReplayTest,
                           public ::testing::WithParamInterface<UnusablePluginCase> {};

TEST_P(UnusablePluginTest, IsAClearErrorWithStatusThree) {
  const std::string path = GetParam().make(scratch_);
  const ProgramRun run = RunPlain({"--no-syslog", "--plugin", path}, kLocalLogin);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.out, "");
  const auto err = Lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  const std::string start =
      "login-replay: " + std::string(GetParam().before) + path + GetParam().after;
  EXPECT_EQ(err[0].rfind(start, 0), 0u) << err[0];
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, UnusablePluginTest,
    ::testing::Values(
        UnusablePluginCase{
            "Missing",
            [](const ScratchDirectory &scratch) { return scratch.Path() + "/absent.so"; },
            "cannot load plugin '", "': "},
        UnusablePluginCase{"NotASharedObject",
                           [](const ScratchDirectory &scratch) {
                             return scratch.WriteFile("text.so", "this is not an ELF file\n");
                           },
                           "cannot load plugin '", "': "},
        UnusablePluginCase{"Directory",
                           [](const ScratchDirectory &scratch) { return scratch.Path(); },
                           "cannot load plugin '", "': "},
        UnusablePluginCase{
            "WithoutAnalyze",
            [](const ScratchDirectory &) { return std::string(REPLAY_NO_ANALYZE_LIBRARY); },
            "plugin '", "' does not export Analyze: "}),
    [](const ::testing::TestParamInfo<UnusablePluginCase> &param) {
      return std::string(param.param.name);
    });

TEST_F(LoginReplayTest, BareFileNameIsTakenFromTheCurrentDirectory) {
  // "abnormal_login.so" must not be looked up in the library path; here it does not exist.
  const ProgramRun run = RunPlain({"--plugin", "no-such-plugin.so"}, kLocalLogin);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_TRUE(Contains(run.err, "./no-such-plugin.so")) << run.err;
}

TEST_F(LoginReplayTest, DefaultPluginIsTheOneBuiltBesideTheProgram) {
  ASSERT_EQ(std::filesystem::path(REPLAY_BUILT_PLUGIN).parent_path(),
            std::filesystem::path(kProgram).parent_path());
  const ProgramRun run = RunPlain({"--no-syslog"}, std::string(kLocalLogin) + "\n5\n");
  EXPECT_EQ(run.err,
            "<stdin>:2: abnormal_login: err: abnormal_login:112 Invalid event [5]\n"
            "login-replay: 2 events read, 2 passed, 1 true, 1 false, 0 raised, 0 alerts, "
            "0 lines skipped\n");
  EXPECT_EQ(run.exit_status, 0);
}

// --- a plugin that raises --------------------------------------------------------------

TEST_F(LoginReplayTest, ExceptionsFromAnalyzeAreCountedReportedAndSurvived) {
  const ProgramRun run = RunPlain({"--plugin", REPLAY_THROWING_PLUGIN}, "{}\n\"disk full\"\n{}\n");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "<stdin>:1: Analyze raised an exception of a type that is not std::exception\n"
            "<stdin>:2: Analyze raised an exception: disk full\n"
            "<stdin>:3: Analyze raised an exception of a type that is not std::exception\n"
            "login-replay: 3 events read, 3 passed, 0 true, 0 false, 3 raised, 0 alerts, "
            "0 lines skipped\n");
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
}  // namespace replay_test
