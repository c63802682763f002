// The parsers and the trust rule against the exact texts that sshd (OpenSSH 9.2) and
// smbd (Samba 4.17) write, and against texts made to fool them.
#include <gtest/gtest.h>

#include <string>

#include "login_sources.h"
#include "smb_login.h"
#include "ssh_login.h"

namespace login_watch {
namespace {

struct SshCase {
  const char *message;
  bool login;
  const char *user, *address, *fingerprint;
};

// clang-format off
const SshCase kSshCases[] = {
  {"Accepted password for alice from 203.0.113.9 port 35029 ssh2", true, "alice", "203.0.113.9", ""},
  {"Accepted publickey for alice from 198.51.100.7 port 58633 ssh2: ED25519 SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo",
   true, "alice", "198.51.100.7", "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo"},
  {"Accepted publickey for alice from 203.0.113.9 port 48019 ssh2: RSA SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs",
   true, "alice", "203.0.113.9", "SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs"},
  // A certificate: the certified key's fingerprint, not the CA's.
  {"Accepted publickey for alice from 198.51.100.7 port 53623 ssh2: ED25519-CERT SHA256:kQ3b0nV1ZJmRzY4m2hXcW8d0fGq5tLxP7sUeA9iBvCo ID alice@laptop (serial 4242) CA ED25519 SHA256:Zk2rY7wQp0xV5nB8mL3cT6hJ9dF1sG4aE2uI7oP0qWe",
   true, "alice", "198.51.100.7", "SHA256:kQ3b0nV1ZJmRzY4m2hXcW8d0fGq5tLxP7sUeA9iBvCo"},
  {"Accepted keyboard-interactive/pam for alice from 198.51.100.7 port 34879 ssh2", true, "alice", "198.51.100.7", ""},
  {"Accepted password for alice from 2001:db8::7 port 51731 ssh2", true, "alice", "2001:db8::7", ""},
  // Failures and other lines of sshd.
  {"Failed password for alice from 203.0.113.9 port 35029 ssh2", false, "", "", ""},
  {"Invalid user bob from 203.0.113.9 port 35029", false, "", "", ""},
  {"Connection closed by authenticating user alice 203.0.113.9 port 35029 [preauth]", false, "", "", ""},
  {"Accepted password for alice from 203.0.113.9 port 35029", false, "", "", ""},
  // A user name that reads like an address: never 6.6.6.6.
  {"Accepted password for alice from 6.6.6.6 port 1 from 203.0.113.9 port 35029 ssh2", false, "", "", ""},
  {"Accepted publickey for a from 6.6.6.6 port 5 ssh2: ED25519 SHA256:x from 203.0.113.9 port 1 ssh2: RSA SHA256:y",
   false, "", "", ""},
  {"Accepted password for alice from 6.6.6.6 port 1 ssh2 from 203.0.113.9 port 35029 ssh2", false, "", "", ""},
  // Not an address, not a port, no key where one belongs, junk after the end.
  {"Accepted password for alice from example.org port 22 ssh2", false, "", "", ""},
  {"Accepted password for alice from 203.0.113.9 port 99999 ssh2", false, "", "", ""},
  {"Accepted password for alice from 203.0.113.9 port 22x ssh2", false, "", "", ""},
  {"Accepted publickey for alice from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"Accepted publickey for alice from 203.0.113.9 port 22 ssh2: ED25519 SHA256:abc extra", false, "", "", ""},
  {"Accepted password for alice from 203.0.113.9 port 22 ssh2: ED25519 SHA256:abc", false, "", "", ""},
  {"Accepted password for  from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"", false, "", "", ""},
};
// clang-format on

TEST(SshAccepted, TakesWhatSshdWritesAndNothingElse) {
  for (const SshCase &test : kSshCases) {
    SCOPED_TRACE(test.message);
    const auto login = ParseSshAccepted(test.message);
    ASSERT_EQ(login.has_value(), test.login);
    if (!login) continue;
    EXPECT_EQ(login->user, test.user);
    EXPECT_EQ(login->address, test.address);
    EXPECT_EQ(login->fingerprint, test.fingerprint);
  }
}

// What smbd writes after its two blanks, with the members that matter varied.
std::string SmbRecord(const std::string &status, const std::string &remote,
                      const std::string &account, const std::string &type = "Authentication") {
  return "  {\"timestamp\": \"2026-12-25T18:06:09.050074+0000\", \"type\": \"" + type +
         "\", \"Authentication\": {\"version\": {\"major\": 1, \"minor\": 2}, \"eventId\": 4624, "
         "\"logonId\": \"0\", \"logonType\": 3, \"status\": \"" +
         status + "\", \"localAddress\": \"ipv4:198.51.100.7:445\", \"remoteAddress\": \"" +
         remote +
         "\", \"serviceDescription\": \"SMB2\", \"authDescription\": null, \"clientDomain\": "
         "\"WORKGROUP\", \"clientAccount\": \"alice\", \"workstation\": \"LIVE5\", "
         "\"becameAccount\": " +
         account +
         ", \"becameDomain\": \"VM\", \"becameSid\": "
         "\"S-1-5-21-1-2-3-1000\", \"mappedAccount\": \"alice\", \"mappedDomain\": "
         "\"WORKGROUP\", \"netlogonComputer\": null, \"passwordType\": \"NTLMv2\", "
         "\"duration\": 2034}}";
}

TEST(SmbAuthentication, TakesSuccessfulAuthenticationsOnly) {
  struct {
    std::string message;
    const char *address;  // nullptr: no login
  } cases[] = {
      {SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:42336", "\"alice\""), "198.51.100.7"},
      {SmbRecord("NT_STATUS_OK", "ipv6:2001:db8::7:50112", "\"alice\""), "2001:db8::7"},
      {SmbRecord("NT_STATUS_WRONG_PASSWORD", "ipv4:198.51.100.7:42336", "null"), nullptr},
      {SmbRecord("NT_STATUS_NO_SUCH_USER", "ipv4:198.51.100.7:42336", "null"), nullptr},
      {SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:42336", "\"alice\"", "Authorization"), nullptr},
      {SmbRecord("NT_STATUS_OK", "198.51.100.7:42336", "\"alice\""), nullptr},
      {SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7", "\"alice\""), nullptr},
      {SmbRecord("NT_STATUS_OK", "ipv4:2001:db8::7:1", "\"alice\""), nullptr},
      {SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:42336", "\"\""), nullptr},
      {"Auth: [SMB2,(null)] user [WORKGROUP]\\[alice] at [Fri, 25 Dec 2026] status "
       "[NT_STATUS_OK] remote host [ipv4:198.51.100.7:42336]",
       nullptr},
      // A second "status" that would turn a failure into a success is refused whole.
      {"  {\"type\": \"Authentication\", \"Authentication\": {\"status\": "
       "\"NT_STATUS_WRONG_PASSWORD\", "
       "\"status\": \"NT_STATUS_OK\", \"remoteAddress\": \"ipv4:198.51.100.7:1\", "
       "\"becameAccount\": \"alice\"}}",
       nullptr},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.message);
    const auto login = ParseSmbAuthentication(test.message);
    ASSERT_EQ(login.has_value(), test.address != nullptr);
    if (!login) continue;
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->address, test.address);
  }
}

TEST(JudgeEntry, OnlyTheDaemonsOwnEntriesAreLogins) {
  const std::string ssh =
      "Accepted publickey for alice from 198.51.100.7 port 1 ssh2: ED25519 "
      "SHA256:UShG38I0w6vJd58zo5XAhjzgiFCCl2D7sndpgTakOJo";
  const std::string smb = SmbRecord("NT_STATUS_OK", "ipv4:203.0.113.9:1", "\"alice\"");
  struct {
    std::string message, uid, unit;
    EntryKind kind;
  } cases[] = {
      {ssh, "0", "ssh.service", EntryKind::kLogin},
      {smb, "0", "smbd.service", EntryKind::kLogin},
      {ssh, "1000", "ssh.service", EntryKind::kForged},      // a user's session in sshd's cgroup
      {ssh, "1000", "session-2.scope", EntryKind::kForged},  // logger -t sshd
      {ssh, "0", "cron.service", EntryKind::kForged},        // root, but not sshd
      {ssh, "0", "", EntryKind::kForged},
      {ssh, "0", "smbd.service", EntryKind::kForged},  // sshd's text from smbd's unit
      {smb, "0", "ssh.service", EntryKind::kForged},
      {smb, "33", "smbd.service", EntryKind::kForged},
      {"Server listening on 0.0.0.0 port 22.", "0", "ssh.service", EntryKind::kOther},
  };
  const SourceSettings settings;
  for (const auto &test : cases) {
    SCOPED_TRACE(test.uid + " " + test.unit + " " + test.message);
    const JournalEntry entry{test.message, test.uid, test.unit, "sshd", 1766685969050074};
    const EntryVerdict verdict = JudgeEntry(entry, settings);
    ASSERT_EQ(verdict.kind, test.kind);
    if (verdict.kind != EntryKind::kLogin) continue;
    EXPECT_EQ(verdict.login.user, "alice");
    EXPECT_EQ(verdict.login.unixtime, 1766685969u);
  }
}

TEST(JudgeEntry, TokenIsTheKeyUnlessToldNone) {
  const JournalEntry entry{
      "Accepted publickey for alice from 198.51.100.7 port 1 ssh2: RSA "
      "SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs",
      "0", "sshd.service", "sshd", 1000000};
  SourceSettings settings;
  settings.ssh_unit = "sshd.service";
  EXPECT_EQ(JudgeEntry(entry, settings).login.token,
            "SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs");
  settings.ssh_token = false;
  const EntryVerdict verdict = JudgeEntry(entry, settings);
  EXPECT_EQ(verdict.kind, EntryKind::kLogin);
  EXPECT_EQ(verdict.login.token, "");
  const Json::Value event = LoginEvent(verdict.login, "1000");
  EXPECT_FALSE(event["ARGS"].isMember("TOKEN"));
  EXPECT_EQ(event["ARGS"]["PROTOCOL"], "SSH");
  EXPECT_EQ(event["UNIXTIME"], "1");
  settings.ssh = false;  // a source not chosen: its texts are neither logins nor forgeries
  EXPECT_EQ(JudgeEntry(entry, settings).kind, EntryKind::kOther);
}

}  // namespace
}  // namespace login_watch
