// What `login-watch --status` rests on: the status file (its text read back, a file cut
// short or of another form, what stands at its name) and the table of warnings, each the
// answer to one state of the facts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state_error.h"
#include "status_file.h"
#include "status_report.h"

namespace login_watch {
namespace {

// Two halves check the text an administrator sees. The fixture gives each status file test its own
// temporary directory, so StoreStatus and LoadStatus work on a real file and nothing outlives the
// test. The warnings half touches no files: Healthy() builds facts that yield no warning, a table
// entry changes them, and StatusWarnings must answer with the one expected warning or none. Each
// warning is then looked for in StatusReportText as well, which ties the two functions together.
class StatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real directory name only after the call.
    std::string pattern = std::filesystem::temp_directory_path() / "watch-status.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string directory_;
};

TEST_F(StatusFileTest, WhatIsStoredIsReadBack) {
  WatchStatus status;
  status.pid = 412;
  status.started_usec = 1798000000000000;
  status.written_usec = 1798000010000000;
  status.sources.Source("smb").on = false;
  status.sources.Source("ssh").token = false;
  status.channels = "the journal, the hook /usr/local/sbin/alert-hook";
  status.day = "2027-01-03";
  status.analysed = 5;
  status.alerts = 1;
  status.analysed_today = 7;
  status.alerts_today = 2;
  status.learned_logins = 20;
  status.learned_users = 1;
  status.learned_alerts = 3;
  status.pending = 2;
  status.waiting = true;
  status.waiting_since_usec = 1798000005000000;
  status.waiting_tries = 4;
  status.waiting_reason = "Analyze gave false";
  status.hook_failure = "the alert hook /usr/local/sbin/alert-hook exited with status 1";
  status.hook_failure_usec = 1798000006000000;
  StoreStatus(directory_, status);
  StoreStatus(directory_, status);  // replaced, not appended to
  const std::optional<WatchStatus> back = LoadStatus(directory_);
  ASSERT_TRUE(back.has_value());
  // The structures are compared through their text, so a field that StatusText leaves out would go
  // unnoticed here.
  EXPECT_EQ(StatusText(*back), StatusText(status));
  EXPECT_FALSE(back->sources.Source("smb").on);
  EXPECT_FALSE(back->sources.Source("ssh").token);
  EXPECT_TRUE(back->waiting);
  // A temporary file left under this name would mean the store did not finish its replacement.
  EXPECT_FALSE(std::filesystem::exists(directory_ + "/status.tmp"));
}

TEST_F(StatusFileTest, AFileCutShortIsNoStatusAndALinkIsRefused) {
  EXPECT_EQ(LoadStatus(directory_), std::nullopt);  // none yet
  // The JSON lacks its closing brace. The unnamed stream is destroyed at the end of this
  // statement, which flushes and closes the file before LoadStatus opens it.
  std::ofstream(directory_ + "/status") << R"({"pid":412,"started":17980)";
  EXPECT_EQ(LoadStatus(directory_), std::nullopt);
  // create_symlink throws if the name is already taken, so the truncated file must go first.
  std::filesystem::remove(directory_ + "/status");
  // The target exists and is readable, so a loader that followed the link would get as far as its
  // content; a dangling link could fail merely for want of a file.
  std::filesystem::create_symlink("/etc/passwd", directory_ + "/status");
  try {
    LoadStatus(directory_);
    ADD_FAILURE() << "a link at the status file's name was read";
  } catch (const StateError &error) {
    EXPECT_NE(std::string(error.what()).find("is a symbolic link, not a regular file"),
              std::string::npos)
        << error.what();
  }
  // A store replaces the link itself, never what it points to.
  StoreStatus(directory_, WatchStatus());
  // is_symlink examines the name itself without following it, so this shows that a file now stands
  // where the link was.
  EXPECT_FALSE(std::filesystem::is_symlink(directory_ + "/status"));
  EXPECT_TRUE(LoadStatus(directory_).has_value());
}

// Facts of a healthy server: the watcher runs, smbd's audit reaches the journal, GeoIP data.
StatusFacts Healthy() {
  // The order of the entries matters: the cases below reach smb as activity[1], drop it with
  // pop_back, and address the GeoIP files by index.
  StatusFacts facts;
  facts.status = WatchStatus();
  facts.watcher_runs = true;
  SourceActivity ssh, smb;
  ssh.name = "ssh";
  ssh.unit = "ssh.service";
  ssh.daemon_runs = true;
  smb.name = "smb";
  smb.unit = "smbd.service";
  smb.daemon_runs = true;
  smb.last_audit_usec = smb.last_login_usec = 1798000000000000;
  facts.activity = {ssh, smb};
  facts.geoip = {{"/usr/share/geoip/GeoLiteCity.dat", "", "", -1},
                 {"/usr/share/geoip/GeoLiteCityv6.dat", "", "", -1}};
  return facts;
}

TEST(StatusWarningsTest, EachStateThatNeedsAttentionIsOneWarningSayingWhatToDo) {
  const struct {
    const char *name;
    // A plain function pointer suffices because the lambdas capture nothing; each edits the facts
    // it is handed.
    void (*change)(StatusFacts &);
    const char *warning;  // a part of the one warning expected; nullptr: none
  } cases[] = {
      {"healthy", [](StatusFacts &) {}, nullptr},
      {"ssh only, no login yet", [](StatusFacts &f) { f.activity.pop_back(); }, nullptr},
      {"smbd does not run",
       [](StatusFacts &f) {
         // The audit time is 0 here as in the case that does warn, so the stopped daemon alone
         // must silence the warning.
         f.activity[1].daemon_runs = false;
         f.activity[1].last_audit_usec = 0;
       },
       nullptr},
      {"one GeoIP file missing", [](StatusFacts &f) { f.geoip[1].problem = "No such file"; },
       nullptr},
      {"smbd runs, no audit", [](StatusFacts &f) { f.activity[1].last_audit_usec = 0; },
       "smbd runs, but no audit of an SMB login reached the journal"},
      {"no GeoIP file", [](StatusFacts &f) { f.geoip[0].problem = f.geoip[1].problem = "gone"; },
       "no GeoIP data"},
      {"not running", [](StatusFacts &f) { f.watcher_runs = false; },
       "the watcher does not run (its last run stopped): systemctl start"},
      {"never ran",
       [](StatusFacts &f) {
         f.watcher_runs = false;
         // Without a stored status the wording changes from "its last run stopped" to "it never
         // ran here".
         f.status.reset();
       },
       "the watcher does not run (it never ran here)"},
      {"a login waits",
       [](StatusFacts &f) {
         f.status->waiting = true;
         // 1798000000 seconds after the epoch is 2026-12-23 04:26:40 UTC; the expected text ends
         // after the date, leaving the time of day unchecked.
         f.status->waiting_since_usec = 1798000000000000;
         f.status->waiting_tries = 3;
         f.status->waiting_reason = "Analyze gave false";
       },
       "analyses fail: a login waits since 2026-12-23 "},
      {"the hook fails with alerts pending",
       [](StatusFacts &f) {
         // The pending count and the hook's failure must merge into a single warning, since the
         // loop accepts exactly one.
         f.status->pending = 2;
         f.status->hook_failure = "the alert hook /x exited with status 1";
         f.status->hook_failure_usec = 1798000000000000;
       },
       "2 alerts wait in the outbox; the hook last failed"},
      {"a mail queued a minute ago",
       [](StatusFacts &f) {
         f.now_usec = 1798000000000000;
         f.mails_queued = 1;
         f.oldest_mail_usec = f.now_usec - 60 * 1000000ull;
       },
       nullptr},
      {"mails queued for an hour",
       [](StatusFacts &f) {
         f.now_usec = 1798000000000000;
         f.mails_queued = 3;
         // The suffix is needed: 3600 * 1000000 is 3600000000, beyond a 32-bit int's 2147483647.
         // With the one-minute case above, this places the limit for a warning somewhere between
         // 60 and 3600 seconds.
         f.oldest_mail_usec = f.now_usec - 3600 * 1000000ull;
       },
       "3 mails wait in the mail queue since "},
      {"the status unreadable", [](StatusFacts &f) { f.status_problem = "a FIFO"; },
       "the watcher's status cannot be read: a FIFO"},
      {"the journal unreadable", [](StatusFacts &f) { f.journal_problem = "EACCES"; },
       "the journal cannot be read: EACCES"},
  };
  for (const auto &one : cases) {
    // Fresh facts for each case keep one change from leaking into the next.
    StatusFacts facts = Healthy();
    one.change(facts);
    const std::vector<std::string> warnings = StatusWarnings(facts);
    if (one.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << one.name << ": " << ::testing::PrintToString(warnings);
      continue;
    }
    // Fatal on purpose, as warnings[0] is read next; a wrong count therefore also ends the
    // remaining cases.
    ASSERT_EQ(warnings.size(), 1u) << one.name << ": " << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find(one.warning), std::string::npos) << one.name << ": " << warnings[0];
    EXPECT_EQ(StatusReportText(facts).find("warning: " + warnings[0]) == std::string::npos, false)
        << one.name;
  }
  // Samba's warning says which line to change and how to check it.
  StatusFacts samba = Healthy();
  samba.activity[1].last_audit_usec = 0;
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  const std::string warning = StatusWarnings(samba).at(0);
  EXPECT_NE(warning.find("'logging = systemd'"), std::string::npos) << warning;
  EXPECT_NE(warning.find("'log level = 1 auth_json_audit:3'"), std::string::npos) << warning;
  EXPECT_NE(warning.find("testparm -sv | grep -E 'logging|log level'"), std::string::npos)
      << warning;
}

}  // namespace
}  // namespace login_watch
