// login-replay --journal's events, read from a journal file that systemd-journal-remote
// wrote: each event as the watcher builds it, refilled in place from one login to the
// next, and an account lookup that fails tried again, then the reading failed with a
// message, never the login counted as of an unknown account.
#include "journal_events.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compact_json.h"
#include "faults.h"
#include "login_sources.h"
#include "ssh_login.h"

namespace login_watch {
namespace {

namespace faults = testing_ground::faults;

// The name is copied out of getpwuid's static record into the string, so later passwd calls cannot
// change it. A uid with no passwd entry falls back to "root".
std::string OwnName() {
  const passwd *own = getpwuid(getuid());
  return own != nullptr ? own->pw_name : "root";
}

std::string OwnUid() { return std::to_string(getuid()); }

// Builds one entry in the journal export format: a field per line, ended by the empty line,
// without which the next entry's fields would run into this one. The realtime stamp is in
// microseconds, one second apart per `n`: n = 2 gives 1766000002000000, which the test expects as
// login time 1766000002. `n * 1000000` is computed as int, so `n` has to stay small.
std::string Entry(int n, const std::string &unit, const std::string &message) {
  return "__REALTIME_TIMESTAMP=" + std::to_string(1766000000000000 + n * 1000000) +
         "\n__MONOTONIC_TIMESTAMP=" + std::to_string(n + 1) +
         "\n_BOOT_ID=3f1b6c4e2a9d4d7f8b1e0c2a5d6e7f80\n_UID=0\n_SYSTEMD_UNIT=" + unit +
         "\nSYSLOG_IDENTIFIER=x\nMESSAGE=" + message + "\n\n";
}

class JournalEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    // mkdtemp overwrites the X's in place, so `pattern` holds the real directory name afterwards.
    std::string pattern = testing::TempDir() + "journal-events-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    const std::string own = OwnName();
    // The order and the addresses here must match `logins` in the first test; the second test
    // reads only the first entry.
    const std::string text =
        Entry(0, "ssh.service",
              "Accepted publickey for " + EscapeAsSshdLogs(own) +
                  " from 198.51.100.7 port 1 ssh2: ED25519 "
                  "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo") +
        Entry(1, "ssh.service", "Accepted password for " + own + " from 2001:db8::7 port 2 ssh2") +
        Entry(2, "smbd.service",
              "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": "
              "\"NT_STATUS_OK\", \"remoteAddress\": \"ipv4:203.0.113.9:445\", "
              "\"becameAccount\": \"" +
                  own + "\"}}");
    const std::string command = std::string(JOURNAL_REMOTE_PROGRAM) + " --output=" + directory_ +
                                "/a.journal - 2>/dev/null";
    FILE *remote = popen(command.c_str(), "w");
    ASSERT_NE(remote, nullptr);
    std::fwrite(text.data(), 1, text.size(), remote);
    // pclose waits for the program to exit, so the journal file is complete before a test opens
    // it.
    ASSERT_EQ(pclose(remote), 0);
  }
  void TearDown() override {
    faults::Reset();
    // rmdir removes only an empty directory, so the file goes first.
    unlink((directory_ + "/a.journal").c_str());
    rmdir(directory_.c_str());
  }

  std::string directory_;
};

TEST_F(JournalEventsTest, EventsAreTheWatchersRefilledInPlace) {
  std::vector<std::string> said;
  JournalEvents events(directory_, [&said](const std::string &line) { said.push_back(line); });
  Login logins[] = {
      {OwnName(), "198.51.100.7", "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo", "SSH",
       1766000000},
      {OwnName(), "2001:db8::7", "", "SSH", 1766000001},
      {OwnName(), "203.0.113.9", "", "SMB", 1766000002},
  };
  // One value serves all three calls: the key of the first login would show up in the second,
  // which has none, if a refill left it behind.
  Json::Value event;
  for (const Login &login : logins) {
    SCOPED_TRACE(login.ip);
    ASSERT_TRUE(events.NextEvent(event));
    EXPECT_EQ(event, LoginEvent(login, OwnUid()));
    EXPECT_EQ(compact_json::CompactJson(event),
              compact_json::CompactJson(LoginEvent(login, OwnUid())));
  }
  EXPECT_FALSE(events.NextEvent(event));
  EXPECT_TRUE(said.empty());
}

TEST_F(JournalEventsTest, FailedLookupIsTriedAgainThenFailsTheReading) {
  const std::string own = OwnName();
  {
    // Call 0 fails and the retry succeeds, hence the two getpwnam_r calls counted below.
    faults::FailAccountLookup(EIO, own, 0);  // the first try only
    JournalEvents events(directory_, [](const std::string &) {});
    Json::Value event;
    ASSERT_TRUE(events.NextEvent(event));
    EXPECT_EQ(event["ARGS"]["UID"], OwnUid());
    EXPECT_EQ(faults::Calls("getpwnam_r"), 2u);
  }
  // Zeroes the call counter too, so that the last count covers the second reader alone.
  faults::Reset();
  faults::FailAccountLookup(EIO, own);
  JournalEvents events(directory_, [](const std::string &) {});
  Json::Value event;
  try {
    events.NextEvent(event);
    ADD_FAILURE() << "no raise";
  } catch (const JournalError &error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("cannot look up the account " + own), std::string::npos) << message;
    EXPECT_NE(message.find("tried 4 times"), std::string::npos) << message;
  }
  // The first try plus the retries; together with the message's 4 tries this holds kLookupRetries
  // at 3.
  EXPECT_EQ(faults::Calls("getpwnam_r"), 1u + JournalEvents::kLookupRetries);
}

}  // namespace
}  // namespace login_watch
