// The state directory's files on their own: the outbox across reopenings (what a restart
// after a crash finds), a line cut short by a crash, the emptying once all is delivered;
// the cursor's atomic replacement; the report of forgeries at most once a minute.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cursor_file.h"
#include "forgery_report.h"
#include "outbox.h"
#include "state_error.h"

namespace login_watch {
namespace {

class StateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "watch-state.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string OutboxText() const {
    std::ifstream file(directory_ + "/outbox");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static Json::Value Alert(const std::string &user) {
    Json::Value alert;
    alert["label"] = "AbnormalLogin";
    alert["args"]["user"] = user;
    return alert;
  }

  std::string directory_;
};

TEST_F(StateFilesTest, OutboxKeepsWhatNotEveryChannelTookAcrossReopenings) {
  const unsigned all = kChannelJournal | kChannelJson | kChannelHook;
  std::string first, second;
  {
    Outbox outbox(directory_, all);
    first = outbox.Add(Alert("alice"), false).id;
    second = outbox.Add(Alert("bob"), true).id;
    outbox.MarkDelivered(first, kChannelJournal | kChannelJson);
    outbox.MarkDelivered(second, kChannelJournal | kChannelJson | kChannelHook);
  }
  {
    Outbox outbox(directory_, all);  // as a restart finds it
    const auto pending = outbox.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, first);
    EXPECT_EQ(pending[0].delivered, kChannelJournal | kChannelJson);
    EXPECT_EQ(pending[0].alert["args"]["user"], "alice");
    EXPECT_EQ(AlertJsonLine(pending[0]), R"({"args":{"user":"alice"},"label":"AbnormalLogin"})");
  }
  {
    std::ofstream torn(directory_ + "/outbox", std::ios::app);
    torn << R"({"delivered":")" << first;  // a crash in the middle of a line
  }
  {
    Outbox outbox(directory_, all);
    ASSERT_EQ(outbox.PendingCount(), 1u);
    EXPECT_EQ(OutboxText().back(), '\n');
    outbox.MarkDelivered(first, kChannelHook);
    EXPECT_EQ(outbox.PendingCount(), 0u);
    EXPECT_EQ(OutboxText(), "");
  }
  // A run without the hook is done with an alert once the journal and --json took it.
  Outbox outbox(directory_, kChannelJournal | kChannelJson);
  const OutboxAlert backlog = outbox.Add(Alert("carol"), true);
  EXPECT_EQ(AlertJsonLine(backlog),
            R"({"args":{"user":"carol"},"backlog":true,"label":"AbnormalLogin"})");
  outbox.MarkDelivered(backlog.id, kChannelJournal | kChannelJson);
  EXPECT_EQ(OutboxText(), "");
}

TEST_F(StateFilesTest, OneWatcherPerStateDirectory) {
  Outbox first(directory_, kChannelJournal);
  try {
    Outbox second(directory_, kChannelJournal);
    FAIL() << "a second outbox of the same directory was opened";
  } catch (const StateError &error) {
    EXPECT_NE(std::string(error.what()).find("in use by another login-watch"), std::string::npos);
  }
}

TEST_F(StateFilesTest, CursorIsReplacedWhole) {
  EXPECT_FALSE(LoadCursor(directory_));
  StoreCursor(directory_, "s=1;i=2;t=5");
  StoreCursor(directory_, "s=1;i=3;t=6");
  EXPECT_EQ(LoadCursor(directory_), "s=1;i=3;t=6");
  EXPECT_FALSE(std::filesystem::exists(directory_ + "/cursor.tmp"));
}

TEST(ForgeryReportTest, SaysAtMostOnceAMinute) {
  ForgeryReport report;
  const auto start = ForgeryReport::Clock::now();
  EXPECT_NE(report.Count("first", start), std::nullopt);  // the first at once
  EXPECT_EQ(report.Count("second", start + std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(report.Count("third", start + std::chrono::seconds(59)), std::nullopt);
  EXPECT_EQ(report.Flush(start + std::chrono::seconds(59), false), std::nullopt);
  const auto line = report.Flush(start + std::chrono::seconds(60), false);
  ASSERT_NE(line, std::nullopt);
  EXPECT_EQ(line->substr(0, 30), "2 forged login entries refused");
  EXPECT_NE(line->find("second"), std::string::npos);
  EXPECT_EQ(report.Flush(start + std::chrono::seconds(200), true), std::nullopt);  // all said
}

}  // namespace
}  // namespace login_watch
