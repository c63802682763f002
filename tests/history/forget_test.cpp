// forget on a history the plugin wrote: each selector deletes exactly its rows of the
// user, --dry-run nothing; and a replay afterwards reports the forgotten source again.
#include "history_test.h"

namespace history_test {
namespace {

using testing_ground::kFirst;
using testing_ground::kWindow;

// 1001: A and C share an address, B is apart; 1002 has A's address and token too.
class ForgetTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    Login("1001", "192.0.2.10", "token-aaaa", kFirst);         // id 1: A
    Login("1001", "198.51.100.7", "token-bbbb", kFirst + 10);  // id 2: B
    Login("1001", "192.0.2.10", "token-cccc", kFirst + 20);    // id 3: C
    Login("1002", "192.0.2.10", "token-aaaa", kFirst + 30);    // id 4: D
  }
  static std::vector<std::string> SourceIds() {
    std::vector<std::string> ids;
    for (const auto &row : Query("SELECT id FROM login ORDER BY id;")) ids.push_back(row[0]);
    return ids;
  }
};

struct SelectorCase {
  const char *name;
  std::vector<std::string> selector;
  const char *input;  // standard input, for --token -
  std::vector<std::string> kept;
};

class SelectorTest : public ForgetTest, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(SelectorTest, DeletesOnlyTheUsersMatchingRowsAndKeepsTheFirstLogin) {
  const Rows before = Everything();
  std::vector<std::string> arguments{"forget", "1001"};
  arguments.insert(arguments.end(), GetParam().selector.begin(), GetParam().selector.end());
  const size_t forgotten = 4 - GetParam().kept.size();
  const std::string count = std::to_string(forgotten) + (forgotten == 1 ? " source." : " sources.");

  std::vector<std::string> dry = arguments;
  dry.push_back("--dry-run");
  const ProgramRun preview = History(dry, GetParam().input);
  ASSERT_EQ(preview.exit_status, 0) << preview.err;
  EXPECT_EQ(Lines(preview.out).front(), "would forget:");
  EXPECT_TRUE(Contains(preview.out, "uid 1001: would forget " + count)) << preview.out;
  EXPECT_EQ(Everything(), before);

  const ProgramRun run = History(arguments, GetParam().input);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(Contains(
      run.out, "uid 1001: forgot " + count + " Its first login (2023-11-14T22:13:20Z) stays"))
      << run.out;
  EXPECT_FALSE(Contains(run.out, "token-")) << "tokens are masked: " << run.out;
  EXPECT_EQ(SourceIds(), GetParam().kept);
  EXPECT_EQ(FirstLoginRows(),
            (Rows{{"1001", std::to_string(kFirst)}, {"1002", std::to_string(kFirst + 30)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorTest,
    ::testing::Values(SelectorCase{"source", {"--source", "2"}, "", {"1", "3", "4"}},
                      SelectorCase{"ip", {"--ip", "192.0.2.10"}, "", {"2", "4"}},
                      SelectorCase{"token", {"--token=token-aaaa"}, "", {"2", "3", "4"}},
                      SelectorCase{"token_from_standard_input",
                                   {"--token", "-"},
                                   "token-cccc\n",
                                   {"1", "2", "4"}},
                      SelectorCase{"all_sources", {"--all-sources"}, "", {"4"}}),
    [](const ::testing::TestParamInfo<SelectorCase> &test) {
      return std::string(test.param.name);
    });

TEST_F(ForgetTest, RestartLearningDeletesTheFirstLoginAndSaysWhatFollows) {
  const ProgramRun run = History({"forget", "1001", "--source", "2", "--restart-learning"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out,
                       "uid 1001: forgot 1 source. Deleted its first login (2023-11-14T22:13:20Z): "
                       "the learning window starts again at the user's next login, and no login "
                       "of uid 1001 will be reported for the 14 days after it."))
      << run.out;
  EXPECT_EQ(FirstLoginRows(), (Rows{{"1002", std::to_string(kFirst + 30)}}));
  EXPECT_EQ(SourceIds(), (std::vector<std::string>{"1", "3", "4"}));
  const auto users = Lines(History({"users"}).out);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[1], "1001\t-\tat next login\t2\t2023-11-14T22:13:40Z\t" + NameCell(1001));
}

TEST_F(ForgetTest, AReplayAfterForgetReportsTheForgottenSourceAgainAndNotTheKeptOne) {
  ASSERT_EQ(History({"forget", "1001", "--ip", "192.0.2.10"}).exit_status, 0);
  const long late = kFirst + kWindow + 100;
  const std::string events = "{\"UNIXTIME\":\"" + std::to_string(late) +
                             "\",\"ARGS\":{\"USER\":\"alice\",\"UID\":\"1001\",\"IP\":\"192.0.2."
                             "10\",\"TOKEN\":\"token-aaaa\"}}\n"
                             "{\"UNIXTIME\":\"" +
                             std::to_string(late + 1) +
                             "\",\"ARGS\":{\"USER\":\"alice\",\"UID\":\"1001\",\"IP\":\"198.51.100."
                             "7\",\"TOKEN\":\"token-bbbb\"}}\n";
  const ProgramRun replay = Run(
      LOGIN_REPLAY_PROGRAM, {"--no-syslog", std::string("--plugin=") + TEST_PLUGIN_PATH}, events);
  ASSERT_EQ(replay.exit_status, 0) << replay.err;
  const auto alerts = Lines(replay.out);
  ASSERT_EQ(alerts.size(), 1u) << replay.out;
  EXPECT_TRUE(Contains(alerts[0], "\"ip\":\"192.0.2.10\"")) << alerts[0];
  EXPECT_TRUE(Contains(alerts[0], "\"token\":\"token-aaaa\"")) << alerts[0];

  // With the learning restarted, a new source is learned, not reported, until the new
  // window has passed.
  ASSERT_EQ(History({"forget", "1001", "--all-sources", "--restart-learning"}).exit_status, 0);
  const long again = late + 1000;
  const std::string after = "{\"UNIXTIME\":\"" + std::to_string(again) +
                            "\",\"ARGS\":{\"USER\":\"alice\",\"UID\":\"1001\",\"IP\":\"203.0.113."
                            "9\",\"TOKEN\":\"token-dddd\"}}\n"
                            "{\"UNIXTIME\":\"" +
                            std::to_string(again + kWindow - 1) +
                            "\",\"ARGS\":{\"USER\":\"alice\",\"UID\":\"1001\",\"IP\":\"203.0.113."
                            "10\",\"TOKEN\":\"token-eeee\"}}\n"
                            "{\"UNIXTIME\":\"" +
                            std::to_string(again + kWindow) +
                            "\",\"ARGS\":{\"USER\":\"alice\",\"UID\":\"1001\",\"IP\":\"203.0.113."
                            "11\",\"TOKEN\":\"token-ffff\"}}\n";
  const ProgramRun relearn = Run(
      LOGIN_REPLAY_PROGRAM, {"--no-syslog", std::string("--plugin=") + TEST_PLUGIN_PATH}, after);
  ASSERT_EQ(relearn.exit_status, 0) << relearn.err;
  const auto late_alerts = Lines(relearn.out);
  ASSERT_EQ(late_alerts.size(), 1u) << relearn.out;
  EXPECT_TRUE(Contains(late_alerts[0], "\"ip\":\"203.0.113.11\"")) << late_alerts[0];
}

}  // namespace
}  // namespace history_test
