// The ways out of Analyze: what each returns, logs, records and leaves in the result.
#include <filesystem>

#include "plugin_test.h"
#include "syslog_capture.h"

namespace testing_ground {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using EntryTest = PluginTest;

TEST_F(EntryTest, RejectedEventTouchesNothing) {
  Json::Value event = MakeEvent({});
  event.removeMember("UNIXTIME");
  Json::Value result("kept");
  EXPECT_FALSE(Analyze(event, result));
  EXPECT_EQ(result, Json::Value("kept"));
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0].priority, LOG_ERR);
  EXPECT_EQ(CapturedLog()[0].text.rfind("abnormal_login:112 Invalid event [", 0), 0u);
  EXPECT_FALSE(fs::exists(Paths().data_directory));
  EXPECT_EQ(faults::Calls("KEPADBConnect"), 0u);
  EXPECT_EQ(faults::Calls("KEPADBClose"), 0u);
}

// The plugin's logger promises not to raise: a sink that fails loses its line, and the
// call ends as it would have.
TEST_F(EntryTest, ALogSinkThatFailsLosesTheLineNotTheCall) {
  Json::Value event = MakeEvent({});
  event.removeMember("UNIXTIME");
  FailLogSink(true);
  const bool analysed = Analyze(event);
  FailLogSink(false);
  EXPECT_FALSE(analysed);
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_TRUE(Analyze(MakeEvent({})));
}

// A line is formatted into a buffer of its own size, without an allocation: a longer one
// is cut, and "%m" is the error's text.
TEST_F(EntryTest, CapturedLinesAreCutAtTheirCapacity) {
  const std::string long_text(2 * syslog_capture::kLineCapacity, 'a');
  EXPECT_EQ(syslog_capture::FormatLine(0, "%s", long_text.c_str()),
            long_text.substr(0, syslog_capture::kLineCapacity - 1));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // "%m", the system logger's own conversion
  EXPECT_EQ(syslog_capture::FormatLine(EACCES, "x %m %% %d", 5), "x Permission denied % 5");
#pragma GCC diagnostic pop
}

TEST_F(EntryTest, LocalAddressEndsBeforeTheStore) {
  for (const char *ip : {"192.168.1.20", "10.1.2.3", "fe80::1"}) {
    Json::Value result("kept");
    EXPECT_TRUE(Analyze(MakeEvent({field::ip = ip}), result)) << ip;
    EXPECT_EQ(result, Json::Value("kept"));
  }
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_FALSE(fs::exists(Paths().root + "/var"));
  EXPECT_EQ(faults::Calls("KEPAFSMkdirP"), 0u);
  EXPECT_EQ(faults::Calls("KEPADBConnect"), 0u);
}

TEST_F(EntryTest, FirstEventOfAUserIsStoredWithoutAlert) {
  Json::Value result(Json::objectValue);
  result["earlier"] = 1;
  const Json::Value before = result;
  EXPECT_TRUE(Analyze(MakeEvent({field::token = "t1"}), result));
  EXPECT_EQ(result, before);
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "t1", Time(kFirst))));
}

TEST_F(EntryTest, EachCallOpensAndClosesItsOwnConnection) {
  EXPECT_TRUE(Analyze(MakeEvent({})));
  EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 60)})));
  EXPECT_EQ(faults::Calls("KEPADBConnect"), 2u);
  EXPECT_EQ(faults::Calls("KEPADBClose"), 2u);
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "", Time(kFirst + 60))));
}

TEST_F(EntryTest, FailedConnectRecordsNothingAndClosesNothing) {
  faults::FailConnect();
  Json::Value result("kept");
  EXPECT_FALSE(Analyze(MakeEvent({}), result));
  EXPECT_EQ(result, Json::Value("kept"));
  EXPECT_THAT(CapturedLog(),
              ElementsAre(Err("234 Fail to connect database [" + Paths().database + "]")));
  EXPECT_EQ(faults::Calls("KEPADBClose"), 0u);
  EXPECT_EQ(faults::Calls("KEPADBExecute"), 0u);
}

TEST_F(EntryTest, FailureAfterSetupStillRecordsTheLogin) {
  ASSERT_TRUE(Analyze(MakeEvent({})));
  faults::Reset();
  // A stored first login that is no number (as an earlier build could write) fails the
  // rules; the first-login stage fails on a statement error. Either way the login is
  // recorded and the connection closed.
  QueryHistory(Paths().database, "UPDATE first_login SET timestamp = 'soon';");
  EXPECT_FALSE(
      Analyze(MakeEvent({field::unixtime = Time(kFirst + 3), field::ip = "198.51.100.7"})));
  faults::FailExecuteOf("FROM first_login");
  EXPECT_FALSE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 5), field::ip = "203.0.113.9"})));
  EXPECT_EQ(faults::Calls("KEPADBConnect"), 2u);
  EXPECT_EQ(faults::Calls("KEPADBClose"), 2u);
  EXPECT_THAT(LoginRows(),
              ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "", Time(kFirst)),
                          ElementsAre("1001", "198.51.100.7", "FR", "", Time(kFirst + 3)),
                          ElementsAre("1001", "203.0.113.9", "JP", "", Time(kFirst + 5))));
}

TEST_F(EntryTest, ExceptionOfAnotherTypePassesOnAfterRecordingAndClosing) {
  faults::ThrowFromExecuteOf("FROM first_login");
  Json::Value result("kept");
  EXPECT_THROW(Analyze(MakeEvent({}), result), int);
  EXPECT_EQ(result, Json::Value("kept"));
  EXPECT_EQ(faults::Calls("KEPADBClose"), 1u);
  EXPECT_THAT(LoginRows(), ElementsAre(ElementsAre("1001", "192.0.2.10", "DE", "", Time(kFirst))));
  EXPECT_THAT(FirstLoginRows(), IsEmpty());
}

}  // namespace
}  // namespace testing_ground
