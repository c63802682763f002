// The parsers and the trust rule against the exact texts that sshd (OpenSSH 9.2) and
// smbd (Samba 4.17) write, and against texts made to fool them or to break the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_filter.h"
#include "login_sources.h"
#include "network_address.h"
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
  // A user name that reads like an address: never 6.6.6.6. The address is the last before
  // " ssh2" and the name all before it, as sshd wrote it for such an account (below).
  {"Accepted password for alice from 6.6.6.6 port 1 from 203.0.113.9 port 35029 ssh2", true,
   "alice from 6.6.6.6 port 1", "203.0.113.9", ""},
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
  // Captured from Debian 12's sshd 9.2p1 (a private sshd on loopback, logging to syslog),
  // for accounts made with useradd --badname: sshd escapes the names it logs.
  {"Accepted publickey for j\\303\\266rg from 127.0.0.1 port 51012 ssh2: ED25519 SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q",
   true, "j\xc3\xb6rg", "127.0.0.1", "SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q"},
  {"Accepted publickey for DOM\\\\alice from 127.0.0.1 port 51014 ssh2: ED25519 SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q",
   true, "DOM\\alice", "127.0.0.1", "SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q"},
  {"Accepted publickey for eve  from 127.0.0.1 port 51028 ssh2: ED25519 SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q",
   true, "eve ", "127.0.0.1", "SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q"},
  {"Accepted publickey for bob from 192.0.2.1 port 22 from 127.0.0.1 port 51042 ssh2: ED25519 SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q",
   true, "bob from 192.0.2.1 port 22", "127.0.0.1", "SHA256:1u1WliyVEEzhwAecHf5Z6S8sgFmcfJjQ6xoZAg+DB9Q"},
  // Spellings that sshd never writes: raw bytes it escapes, escapes it does not make.
  {"Accepted password for j\xc3\xb6rg from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"Accepted password for a\tb from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"Accepted password for \\101lice from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"Accepted password for alice\\ from 203.0.113.9 port 22 ssh2", false, "", "", ""},
  {"Accepted password for a\\0b from 203.0.113.9 port 22 ssh2", false, "", "", ""},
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

TEST(SshAccepted, UndoesExactlySshdsEscaping) {
  struct {
    const char *logged;
    std::string plain;  // "-" : not what sshd writes for any text
  } cases[] = {
      {"alice", "alice"},
      {"j\\303\\266rg", "j\xc3\xb6rg"},
      {"DOM\\\\alice", "DOM\\alice"},
      {"eve ", "eve "},
      {"a\\tb\\nc\\rd\\be\\af\\vg\\fh", "a\tb\nc\rd\be\af\vg\fh"},
      {"\\177\\001\\377", "\x7f\x01\xff"},
      {"a\\0b", std::string("a\0b", 3)},
      {"a\\0001", std::string("a\0"
                              "1",
                              3)},  // a NUL before an octal digit: written whole
      {"\\101", "-"},               // "A" is written as it is
      {"\\011", "-"},               // a tab is written "\t"
      {"\\s", "-"},                 // a blank is written as it is
      {"\\q", "-"},
      {"x\\", "-"},
      {"\\400", "-"},
      {"\\30", "-"},
      {"a\\01", "-"},
      {"j\xc3\xb6rg", "-"},
      {"a\tb", "-"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.logged);
    const auto plain = UnescapeSshdText(test.logged);
    if (test.plain == "-") {
      EXPECT_FALSE(plain.has_value());
      continue;
    }
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, test.plain);
    EXPECT_EQ(EscapeAsSshdLogs(*plain), test.logged);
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

// Texts made to break the reader, from a user (logger -t smbd) and from the daemon's own
// unit: never a raise; a forgery is refused before it is parsed, the daemon's own is an
// unreadable entry, and neither stops the entries after it.
TEST(JudgeEntry, HostileTextsAreRefusedOrUnreadableNeverFatal) {
  const std::string good = SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:42336", "\"alice\"");
  std::string huge_account =
      SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "\"" + std::string(1 << 20, 'a') + "\"");
  const std::vector<std::pair<const char *, std::string>> texts = {
      // The line that once stopped the watcher: JsonCpp raised past its stack limit.
      {"deep arrays", "{\"Authentication\": " + std::string(1001, '[')},
      {"deep arrays, closed", "  {\"type\": \"Authentication\", \"Authentication\": " +
                                  std::string(5000, '[') + std::string(5000, ']') + "}"},
      {"deep objects", "{\"Authentication\": " +
                           [] {
                             std::string nested;
                             for (int i = 0; i < 2000; ++i) nested += "{\"a\":";
                             return nested;
                           }()},
      {"huge text", huge_account},
      {"invalid UTF-8", SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "\"al\xff\xfeice\"")},
      {"overlong UTF-8", SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "\"\xc0\xaf\"")},
      {"truncated JSON", good.substr(0, good.size() / 2)},
      {"truncated after the value", good.substr(0, good.size() - 1)},
      {"Authentication an array", "  {\"type\": \"Authentication\", \"Authentication\": [1, 2]}"},
      {"Authentication a text", "  {\"type\": \"Authentication\", \"Authentication\": \"x\"}"},
      {"type an array", "  {\"type\": [\"Authentication\"], \"Authentication\": {}}"},
      {"status a number", "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": 0}}"},
      {"account an object", SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "{}")},
      {"account a number", SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "1000")},
      {"account missing", SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "null")},
      {"address a number",
       "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": \"NT_STATUS_OK\", "
       "\"remoteAddress\": 7, \"becameAccount\": \"alice\"}}"},
      {"address shorter than its prefix", SmbRecord("NT_STATUS_OK", "7:46", "\"alice\"")},
      {"two statuses",
       "  {\"type\": \"Authentication\", \"Authentication\": {\"status\": "
       "\"NT_STATUS_WRONG_PASSWORD\", \"status\": \"NT_STATUS_OK\", \"remoteAddress\": "
       "\"ipv4:198.51.100.7:1\", \"becameAccount\": \"alice\"}}"},
      {"sshd's beginning, no line of sshd", "Accepted password for alice from 203.0.113.9 port 22"},
      {"sshd's beginning, deep", "Accepted password for " + std::string(100000, '[')},
  };
  const SourceSettings settings;
  std::vector<std::string> said;
  LoginFilter filter(settings, [&said](const std::string &line) { said.push_back(line); });
  const JournalEntry genuine{good, "0", "smbd.service", "smbd", 1766685969050074};
  unsigned long long expected = 0;
  for (const auto &[what, text] : texts) {
    SCOPED_TRACE(what);
    const bool ssh = text.compare(0, 9, "Accepted ") == 0;
    const std::string unit = ssh ? "ssh.service" : "smbd.service";
    const JournalEntry forged{text, "1000", "session-2.scope", ssh ? "sshd" : "smbd", 1};
    const JournalEntry own{text, "0", unit, ssh ? "sshd" : "smbd", 1};
    EXPECT_EQ(JudgeEntry(forged, settings).kind, EntryKind::kForged);
    const EntryVerdict verdict = JudgeEntry(own, settings);
    EXPECT_EQ(verdict.kind, EntryKind::kUnreadable);
    EXPECT_FALSE(verdict.problem.empty());
    EXPECT_FALSE(filter.Take(forged).has_value());
    EXPECT_FALSE(filter.Take(own).has_value());
    ++expected;
    // The entries after it are read as ever (the account may be unknown here: the
    // verdict is what counts).
    EXPECT_EQ(JudgeEntry(genuine, settings).kind, EntryKind::kLogin);
  }
  EXPECT_EQ(filter.Forged(), expected);
  EXPECT_EQ(filter.Unreadable(), expected);
  filter.Flush(true);
  ASSERT_GE(said.size(), 2u);
  EXPECT_NE(said.front().find("1 forged login entry refused"), std::string::npos) << said.front();
  bool unreadable_said = false;
  for (const std::string &line : said) {
    EXPECT_LT(line.size(), 1000u) << line;  // a huge text is not said whole
    if (line.find("unreadable login entr") != std::string::npos) unreadable_said = true;
  }
  EXPECT_TRUE(unreadable_said);
}

// The lines of refused entries name whom each source trusts to write its entries: root
// for the daemons that log as root, the postfix user and its process for Postfix, the
// uid that the settings give; the sources of one sender share a line, those of two
// senders have a line each.
TEST(LoginFilter, RefusedEntriesNameTheTrustedSender) {
  const std::string smb = SmbRecord("NT_STATUS_OK", "ipv4:198.51.100.7:1", "\"alice\"");
  struct {
    const char *source, *account;  // account: the trusted account set, "" for the table's
    const char *identifier, *comm;
    std::string login, unreadable;  // unreadable: a text of the daemon's that cannot be read
    const char *sender;
  } cases[] = {
      {"ssh", "", "sshd", "", "Accepted password for alice from 203.0.113.9 port 1 ssh2",
       "Accepted password for alice from example.org port 22 ssh2", "root"},
      {"smb", "", "smbd", "", smb, smb.substr(0, smb.size() / 2), "root"},
      {"imap", "", "dovecot", "",
       "imap-login: Login: user=<alice>, method=PLAIN, rip=203.0.113.9, lip=198.51.100.7",
       "imap-login: Login: user=<alice>, method=PLAIN, rip=mail.example.org, lip=198.51.100.7",
       "root"},
      {"pop3", "", "dovecot", "",
       "pop3-login: Login: user=<alice>, method=PLAIN, rip=203.0.113.9, lip=198.51.100.7",
       "pop3-login: Login: user=<alice>, method=PLAIN, rip=203.0.113.999, lip=198.51.100.7",
       "root"},
      {"smtp", "", "postfix/submission/smtpd", "smtpd",
       "EAA29AAA5A7: client=unknown[203.0.113.9], sasl_method=PLAIN, sasl_username=alice", "",
       "user postfix, process smtpd"},
      {"smtp", "103", "postfix/submission/smtpd", "smtpd",
       "EAA29AAA5A7: client=unknown[203.0.113.9], sasl_method=PLAIN, sasl_username=alice",
       "E23E6AAA91E: client=unknown[IPv6:2001:db8::7], sasl_method=PLAIN, sasl_username=alice",
       "uid 103, process smtpd"},
      {"ftp", "", "vsftpd", "", "[alice] OK LOGIN: Client \"203.0.113.9\"",
       "[alice] OK LOGIN: Client \"ftp.example.org\"", "root"},
      {"ssh", "1001", "sshd", "", "Accepted password for alice from 203.0.113.9 port 1 ssh2",
       "Accepted password for alice from example.org port 22 ssh2", "uid 1001"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(std::string(test.source) + " as " + test.sender);
    SourceSettings settings;
    ASSERT_TRUE(ChooseSources(test.source, settings));
    SourceChoice &choice = settings.Source(test.source);
    if (*test.account != '\0') choice.trusted_account = test.account;
    EXPECT_EQ(TrustedSender(choice), test.sender);
    std::vector<std::string> said;
    LoginFilter filter(settings, [&said](const std::string &line) { said.push_back(line); });
    const JournalEntry forged{test.login, "1000", "session-2.scope", test.identifier, 1, test.comm};
    EXPECT_FALSE(filter.Take(forged).has_value());
    filter.Flush(true);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], std::string("1 forged login entry refused (not written by the daemon's "
                                   "unit as ") +
                           test.sender + "), e.g. " + DescribeForgery(forged));
    if (test.unreadable.empty()) continue;  // the postfix user may not be on this system
    const JournalEntry own{test.unreadable,
                           *test.account != '\0' ? test.account : "0",
                           choice.unit,
                           test.identifier,
                           1,
                           test.comm};
    EXPECT_FALSE(filter.Take(own).has_value());
    filter.Flush(true);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].rfind(std::string("1 unreadable login entry skipped (written by the "
                                        "daemon's unit as ") +
                                test.sender + ", but not in a form that can be read), e.g. " +
                                DescribeForgery(own) + ": ",
                            0),
              0u)
        << said[1];
  }
  // Forgeries of sshd and of Postfix (its uid set): a line for each sender.
  SourceSettings settings;
  settings.Source("smtp").trusted_account = "103";
  std::vector<std::string> said;
  LoginFilter filter(settings, [&said](const std::string &line) { said.push_back(line); });
  const JournalEntry ssh{cases[0].login, "1000", "session-2.scope", "sshd", 1};
  const JournalEntry smtp{cases[4].login,  "1000", "postfix@-.service",
                          "postfix/smtpd", 1,      "logger"};
  EXPECT_FALSE(filter.Take(ssh).has_value());
  EXPECT_FALSE(filter.Take(smtp).has_value());
  EXPECT_FALSE(filter.Take(ssh).has_value());
  filter.Flush(true);
  ASSERT_EQ(said.size(), 3u);  // the first forgery of each sender said at once
  EXPECT_EQ(said[0].rfind("1 forged login entry refused (not written by the daemon's unit as "
                          "root), e.g.",
                          0),
            0u)
      << said[0];
  EXPECT_EQ(said[1].rfind("1 forged login entry refused (not written by the daemon's unit as "
                          "uid 103, process smtpd), e.g.",
                          0),
            0u)
      << said[1];
  EXPECT_EQ(said[2].rfind("1 forged login entry refused (not written by the daemon's unit as "
                          "root), e.g.",
                          0),
            0u)
      << said[2];
  EXPECT_EQ(filter.Forged(), 3u);
}

// --unit=SOURCE=UNIT: the source's daemon trusted in the unit given (and no longer in its
// default); an unknown source or a text that is no unit name changes nothing.
TEST(ChooseSourceUnit, SetsOneSourcesUnitOrNothing) {
  struct {
    const char *assignment;
    bool taken;
  } cases[] = {
      {"ssh=sshd.service", true},
      {"smtp=postfix.service", true},
      {"imap=dovecot@main.service", true},
      {"ssh=sshd", false},           // no type
      {"ssh=.service", false},       // nothing before the type
      {"ssh=", false},               // empty
      {"ssh", false},                // no unit
      {"nfs=nfs.service", false},    // no such source
      {"=sshd.service", false},      // no source
      {"ssh=ssh d.service", false},  // a blank
      {"ssh=ssh/d.service", false},  // a slash
      {"ssh=a=b.service", false},    // a second '='
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.assignment);
    SourceSettings settings;
    const SourceSettings before;
    EXPECT_EQ(ChooseSourceUnit(test.assignment, settings), test.taken);
    for (size_t i = 0; i < settings.sources.size(); ++i) {
      const std::string name = settings.sources[i].source->name;
      const std::string assignment = test.assignment;
      const bool this_one = test.taken && assignment.rfind(name + "=", 0) == 0;
      EXPECT_EQ(settings.sources[i].unit,
                this_one ? assignment.substr(name.size() + 1) : before.sources[i].unit)
          << name;
    }
  }
  // A login of sshd in the unit given is a login; one in the default unit is forged.
  SourceSettings settings;
  ASSERT_TRUE(ChooseSources("ssh", settings));
  ASSERT_TRUE(ChooseSourceUnit("ssh=sshd.service", settings));
  const std::string login = "Accepted password for alice from 203.0.113.9 port 1 ssh2";
  EXPECT_EQ(JudgeEntry(JournalEntry{login, "0", "sshd.service", "sshd", 1}, settings).kind,
            EntryKind::kLogin);
  EXPECT_EQ(JudgeEntry(JournalEntry{login, "0", "ssh.service", "sshd", 2}, settings).kind,
            EntryKind::kForged);
}

TEST(JudgeEntry, TokenIsTheKeyUnlessToldNone) {
  const JournalEntry entry{
      "Accepted publickey for alice from 198.51.100.7 port 1 ssh2: RSA "
      "SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs",
      "0", "sshd.service", "sshd", 1000000};
  SourceSettings settings;
  settings.Source("ssh").unit = "sshd.service";
  EXPECT_EQ(JudgeEntry(entry, settings).login.token,
            "SHA256:o8CdDKRfI3u+XTqkP+uHzN9efB/OJzQ1DVmOx7U7KGs");
  settings.Source("ssh").token = false;
  const EntryVerdict verdict = JudgeEntry(entry, settings);
  EXPECT_EQ(verdict.kind, EntryKind::kLogin);
  EXPECT_EQ(verdict.login.token, "");
  const Json::Value event = LoginEvent(verdict.login, "1000");
  EXPECT_FALSE(event["ARGS"].isMember("TOKEN"));
  EXPECT_EQ(event["ARGS"]["PROTOCOL"], "SSH");
  EXPECT_EQ(event["UNIXTIME"], "1");
  settings.Source("ssh").on =
      false;  // a source not chosen: its texts are neither logins nor forgeries
  EXPECT_EQ(JudgeEntry(entry, settings).kind, EntryKind::kOther);
}

// The address checks read the whole text (inet_pton alone stops at a NUL byte), and an
// IPv4-mapped address reaches the plugin as its IPv4 form, whichever daemon logged it.
TEST(ClientAddress, WholeTextsAndIpv4MappedAddressesAsIpv4) {
  using std::string_literals::operator""s;
  EXPECT_FALSE(IsIpv4Address("203.0.113.9\0junk"s));
  EXPECT_FALSE(IsIpv6Address("::ffff:0\0\0\00096.0.2.9"s));
  EXPECT_TRUE(IsIpv6Address("::ffff:0"));
  const struct {
    const char *logged, *given;
  } cases[] = {
      {"::ffff:203.0.113.9", "203.0.113.9"},
      {"::FFFF:192.0.2.9", "192.0.2.9"},
      {"203.0.113.9", "203.0.113.9"},
      {"2001:db8::7", "2001:db8::7"},
      {"::ffff:0", "::ffff:0"},            // ::ffff:0:0 is no IPv4-mapped address
      {"::203.0.113.9", "::203.0.113.9"},  // IPv4-compatible, not mapped
  };
  for (const auto &test : cases) EXPECT_EQ(ClientAddress(test.logged), test.given) << test.logged;
  const SourceSettings settings;
  for (const std::string &text :
       {"Accepted password for alice from 203.0.113.9\0x port 22 ssh2"s,
        "pop3-login: Login: user=<alice>, method=PLAIN, rip=::ffff:0\0\00096.0.2.9, lip=1.2.3.4"s,
        "[alice] OK LOGIN: Client \"192.0.2.9\0\""s}) {
    SCOPED_TRACE(text);
    const JournalEntry entry{text, "0",
                             text[0] == 'A'   ? "ssh.service"
                             : text[0] == 'p' ? "dovecot.service"
                                              : "vsftpd.service",
                             "x", 1};
    EXPECT_EQ(JudgeEntry(entry, settings).kind, EntryKind::kUnreadable);
  }
}

}  // namespace
}  // namespace login_watch
