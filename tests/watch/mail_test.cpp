// The alert's mail: its subject for each form of alert (a table: countries or none, IPv6,
// a test, UTF-8, hostile user names), headers that no user name can add to or break, the
// body's parts; the queue between the watcher and the sender with a test sendmail that
// records or fails (a crash between the send and the mark, a failing sendmail, a mark
// left before the queue file's removal, a file that is no mail); the known sources read
// from a real history file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history_format/schema.h"
#include "mail_message.h"
#include "mail_queue.h"
#include "mail_reading.h"
#include "outbox.h"
#include "sendmail_fixture.h"

namespace login_watch {
namespace {

namespace fs = std::filesystem;

// Checks the mail text, the mail queue and the --test-alert option. The text tests pass hand-built
// alerts through Facts into MailSubject and MailMessage and compare the result with literal text,
// so a fixed clock and host matter there. The queue tests put alerts in with QueueMail, run passes
// with small shell scripts in place of sendmail, then look at the directories and recorded mails
// left behind. A mail's state is which directory holds a file named by its id, so the order of
// queueing, sending and marking is what they exercise. The last test runs the built program
// through a shell.
Json::Value Alert(const std::string &user, const std::string &ip, const std::string &country,
                  const std::string &protocol = "SSH", const std::string &token = "") {
  Json::Value alert;
  alert["label"] = "AbnormalLogin";
  Json::Value &args = alert["args"];
  args["user"] = user;
  args["uid"] = "1000";
  args["ip"] = ip;
  // An empty country leaves the key out instead of storing an empty string, so the cases with no
  // country test an absent key; the token below is handled the same way.
  if (!country.empty()) args["country_code"] = country;
  args["protocol"] = protocol;
  args["timestamp"] = "1798228258";
  if (!token.empty()) args["token"] = token;
  return alert;
}

// Wraps an alert with fixed surroundings, so the same alert gives the same expected text. The
// mail's clock is two seconds after the login's timestamp: the body test expects 20:51:00 in the
// Date header but 20:50:58 as the login time.
MailFacts Facts(const Json::Value &alert, bool test = false) {
  MailFacts facts;
  facts.id = "0123456789abcdef0123456789abcdef";
  facts.alert = alert;
  facts.test = test;
  facts.to = "root";
  facts.host = "files";
  facts.now = 1798228260;
  return facts;
}

// The header section of `message`, unfolded: one entry per header.
std::vector<std::string> Headers(const std::string &message) { return ParseMail(message).headers; }

// The Subject header's value as a mail reader shows it (encoded words decoded).
std::string DecodedSubject(const std::string &message) {
  // The headers come unfolded, so a subject folded over several lines is read here as one value.
  for (const std::string &header : Headers(message)) {
    if (header.rfind("Subject: ", 0) != 0) continue;
    std::string value = header.substr(9), decoded;
    // A subject without an encoded word at its start is returned as it stands; only one that
    // starts with such a word goes through the decoding loop.
    if (value.rfind("=?UTF-8?B?", 0) != 0) return value;
    size_t at = 0;
    // A long subject may be split into several encoded words. Each turn skips the 10 characters of
    // the prefix, decodes up to the closing "?=" and goes on after it. Base64 has no '?', so the
    // first "?=" found does end the word. The blanks between words are dropped, as a mail reader
    // does between adjacent encoded words.
    while ((at = value.find("=?UTF-8?B?", at)) != std::string::npos) {
      const size_t end = value.find("?=", at + 10);
      decoded += Base64Decode(value.substr(at + 10, end - at - 10));
      at = end + 2;
    }
    return decoded;
  }
  return "(no subject)";
}

struct SubjectCase {
  const char *name;
  Json::Value alert;
  bool test;
  std::string subject;
};

// Each case is checked twice: the plain text from MailSubject, then the whole message, where the
// subject may be encoded and a hostile name could show up as additional headers.
TEST(MailText, SubjectNamesUserAddressCountryProtocolAndHostForEachForm) {
  const std::string long_name(100, 'a');
  // Control bytes are expected as a visible \x and two hex digits, so a newline becomes \x0a.
  // Valid UTF-8 stays, but in "bad\xc3(" the byte c3 opens a two-byte sequence that '(' cannot
  // finish, so only c3 is escaped and '(' is kept. The name with a NUL is built with its length,
  // 5, because a plain literal would end at the NUL. A name of 100 letters is cut to 64 and "...".
  const SubjectCase cases[] = {
      {"SSH with a country", Alert("alice", "203.0.113.9", "FR"), false,
       "abnormal login: alice from 203.0.113.9 (FR) over SSH on files"},
      {"SMB", Alert("bob", "203.0.113.9", "JP", "SMB"), false,
       "abnormal login: bob from 203.0.113.9 (JP) over SMB on files"},
      {"no country", Alert("alice", "198.51.100.7", ""), false,
       "abnormal login: alice from 198.51.100.7 over SSH on files"},
      {"IPv6", Alert("alice", "2001:db8::7", "FR"), false,
       "abnormal login: alice from 2001:db8::7 (FR) over SSH on files"},
      {"a test", Alert("test-alert", "192.0.2.1", ""), true,
       "[test] abnormal login: test-alert from 192.0.2.1 over SSH on files"},
      {"UTF-8", Alert("j\xc3\xbcrgen", "203.0.113.9", "DE"), false,
       "abnormal login: j\xc3\xbcrgen from 203.0.113.9 (DE) over SSH on files"},
      {"a newline and a header", Alert("eve\nBcc: victim@example.org", "203.0.113.9", "FR"), false,
       "abnormal login: eve\\x0aBcc: victim@example.org from 203.0.113.9 (FR) over SSH on files"},
      {"a carriage return", Alert("eve\r\nTo: x", "203.0.113.9", ""), false,
       "abnormal login: eve\\x0d\\x0aTo: x from 203.0.113.9 over SSH on files"},
      {"a NUL byte and DEL", Alert(std::string("ev\0e\x7f", 5), "203.0.113.9", ""), false,
       "abnormal login: ev\\x00e\\x7f from 203.0.113.9 over SSH on files"},
      {"invalid UTF-8", Alert("bad\xc3(", "203.0.113.9", ""), false,
       "abnormal login: bad\\xc3( from 203.0.113.9 over SSH on files"},
      {"an encoded word of its own", Alert("=?UTF-8?B?QmNjOg==?=", "203.0.113.9", ""), false,
       "abnormal login: =?UTF-8?B?QmNjOg==?= from 203.0.113.9 over SSH on files"},
      {"a long name", Alert(long_name, "203.0.113.9", ""), false,
       "abnormal login: " + std::string(64, 'a') + "... from 203.0.113.9 over SSH on files"},
  };
  for (const SubjectCase &c : cases) {
    SCOPED_TRACE(c.name);
    const MailFacts facts = Facts(c.alert, c.test);
    EXPECT_EQ(MailSubject(facts), c.subject);
    const std::string message = MailMessage(facts);
    if (std::string(c.name) != "an encoded word of its own") {
      EXPECT_EQ(DecodedSubject(message), c.subject);
    }
    // The headers are exactly these, once each, whatever the user name holds.
    const char *const expected[] = {"Date: ",
                                    "To: root",
                                    "Subject: ",
                                    "Message-ID: <",
                                    "MIME-Version: 1.0",
                                    "Content-Type: text/plain; charset=UTF-8",
                                    "Content-Transfer-Encoding: 8bit",
                                    "Auto-Submitted: auto-generated"};
    const std::vector<std::string> headers = Headers(message);
    // Stops the test when the count differs, since the loop below uses the same index for both
    // lists. A Bcc line smuggled in through a user name would make nine headers and fail here.
    ASSERT_EQ(headers.size(), std::size(expected)) << message;
    for (size_t i = 0; i < headers.size(); ++i) {
      // Compares prefixes by position, so the order of the headers is checked too; the values that
      // vary, such as the Message-ID, are matched only up to their fixed start.
      EXPECT_EQ(headers[i].rfind(expected[i], 0), 0u) << headers[i];
      for (const char ch : headers[i]) {
        // ParseMail keeps the blank that starts a continuation line, so folding has to use spaces:
        // a tab, 0x09, would fail this check.
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7f)
            << "a header byte that is not printable ASCII: " << headers[i];
      }
    }
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
      // 998 characters is the mail standard's limit for a line without its line end. The loop runs
      // over the whole message, so the body must keep to it as well.
      EXPECT_LE(line.size(), 998u);
      EXPECT_EQ(line.find('\r'), std::string::npos);
    }
  }
}

TEST(MailText, BodySaysWhatWasNewWhenKnownSourcesAndWhatToDo) {
  // POSIX writes the offset with its sign reversed: CET-1 is one hour ahead of UTC, with no summer
  // time. With it 1798228258 is 20:50:58 local and 19:50:58 UTC, and tzset makes the C library
  // take up the change.
  setenv("TZ", "CET-1", 1);
  tzset();
  Json::Value alert = Alert("alice", "203.0.113.9", "FR", "SSH",
                            "SHA256:BneAnao0En/rt63fHVmD1PFZhObQ/YUUjirXgIECp44");
  alert["reason"] = "a new key from a new address";
  MailFacts facts = Facts(alert);
  // The second source has no country and a time of 0, which the list must show as "--" and "last
  // seen unknown" rather than as a blank and a date in 1970.
  facts.sources = {{"198.51.100.7", "FR", 1798000000}, {"2001:db8::7", "", 0}};
  const std::string message = MailMessage(facts);
  for (const char *part : {
           "Date: Fri, 25 Dec 2026 20:51:00 +0100\n",
           "Why: a new key from a new address\n",
           "What was new: the key SHA256:BneAnao0En/rt63fHVmD1PFZhObQ/YUUjirXgIECp44 and the "
           "address 203.0.113.9 (FR);\n  neither was known for alice\n",
           "  Time:      2026-12-25 20:50:58 CET (2026-12-25 19:50:58 UTC)\n",
           "  Server:    files\n",
           "Known sources of alice (newest first):\n",
           "  198.51.100.7                            FR  last seen 2026-12-23 05:26:40 CET "
           "(2026-12-23 04:26:40 UTC)\n",
           "  2001:db8::7                             --  last seen unknown\n",
           "If the login was expected",
           "    login-history forget --ip=203.0.113.9 1000\n",
           "\"user\" : \"alice\"",
       }) {
    // Each part is searched for on its own, so the test fixes the wording and not the order of the
    // parts.
    EXPECT_NE(message.find(part), std::string::npos) << "no '" << part << "' in\n" << message;
  }
  // An SSH key's fingerprint is public: shown in full, to match it to authorized_keys.
  EXPECT_NE(message.find("\"token\" : \"SHA256:BneAnao0En/rt63fHVmD1PFZhObQ/YUUjirXgIECp44\""),
            std::string::npos)
      << message;

  // The same facts are used again with an empty list and a note, which must appear where the
  // sources would be. The new alert has no reason, so the "Why:" line must be gone, and for SMB
  // the country is named as what was new.
  facts.sources.clear();
  facts.sources_note = "could not be read: no such file";
  facts.alert = Alert("bob", "203.0.113.9", "JP", "SMB");
  const std::string smb = MailMessage(facts);
  EXPECT_NE(smb.find("What was new: the country JP (address 203.0.113.9)"), std::string::npos)
      << smb;
  EXPECT_NE(smb.find("  could not be read: no such file\n"), std::string::npos) << smb;
  EXPECT_EQ(smb.find("Why:"), std::string::npos) << smb;
  // The time zone belongs to the whole process, so leaving it set would change local times in
  // tests that run later.
  unsetenv("TZ");
  tzset();
}

TEST(MailText, AddressesThatSendmailIsGiven) {
  for (const char *good : {"root", "alice", "ops+alerts@example.org", "a.b-c_d@mail.example.org"}) {
    EXPECT_TRUE(IsMailAddress(good)) << good;
  }
  // A leading '-' could be taken for a sendmail option, and a comma or a blank could turn one
  // recipient into several. The others have an empty side of the '@', a second '@', a domain
  // starting with '-', or characters such as a newline and shell or bracket signs.
  for (const char *bad : {"", "-bi", "-oQ/tmp", ".x", "root,alice", "a b", "a@", "@x", "a@b@c",
                          "a@-x", "r\noot", "$(id)", "<root>"}) {
    EXPECT_FALSE(IsMailAddress(bad)) << bad;
  }
}

// A state directory and test sendmail programs in a temporary directory.
class MailQueueTest : public SendmailFixture<> {
 protected:
  // The script names each recorded mail by the number of files already in sent, so the first is 0
  // and the next 1. It kills its parent process, so it works as a crash only if the sender starts
  // it directly, with no shell between them.
  void SetUp() override {
    SendmailFixture::SetUp();
    // Records the mail, then kills the sender that ran it: a crash between send and mark.
    Script("records-and-kills",
           "n=$(ls \"$D/sent\" | wc -l)\n"
           "{ echo \"ARGS: $*\"; cat; } >\"$D/sent/$n\"\n"
           "kill -KILL $PPID\n");
  }

  // Counts whatever entries the queue directory has, mails or not. A directory not made yet counts
  // as 0, because directory_iterator would throw on it.
  size_t Queued() const {
    const std::string queue = settings_.state_dir + "/" + kMailQueue;
    if (!fs::exists(queue)) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(queue), fs::directory_iterator()));
  }
  // Only the id differs between kept alerts, so two of them are told apart by id and not by
  // content.
  OutboxAlert Kept(const std::string &id) const {
    return OutboxAlert{id, Alert("alice", "203.0.113.9", "FR"), false, 0, std::string(), 0};
  }
  // Runs a single pass over the queue with the named script as sendmail. What the sender says is
  // added to said_, which keeps the text of earlier passes in the same test.
  MailPass Pass(const std::string &program) {
    settings_.sendmail = Program(program);
    return SendQueueOnce(
        settings_, [this](const std::string &text) { said_ += text + "\n"; }, never_);
  }
};

// These ids double as file names in the queue, sent and rejected directories, so two different
// ones are needed to have two mails waiting.
const char kId[] = "0123456789abcdef0123456789abcdef";
const char kOtherId[] = "fedcba9876543210fedcba9876543210";

TEST_F(MailQueueTest, EachQueuedMailIsSentOnceAndItsMarkKeepsItFromBeingQueuedAgain) {
  QueueMail(settings_.state_dir, Kept(kId), "root");
  QueueMail(settings_.state_dir, Kept(kId), "root");  // a restart before the outbox's mark
  EXPECT_EQ(Queued(), 1u);
  const MailPass pass = Pass("records");
  EXPECT_EQ(pass.sent, 1u);
  EXPECT_EQ(pass.failed, 0u);
  ASSERT_EQ(SentCount(), 1u);
  // The "--" ends the options, so sendmail takes what follows as a recipient even if it starts
  // with '-'. The match begins at the first byte, which fixes the whole argument list.
  EXPECT_EQ(Sent(0).rfind("ARGS: -oi -odi -- root\n", 0), 0u) << Sent(0);
  EXPECT_NE(
      Sent(0).find("Subject: abnormal login: alice from 203.0.113.9 (FR) over SSH on files\n"),
      std::string::npos)
      << Sent(0);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(fs::exists(settings_.state_dir + "/" + kMailSent + "/" + kId));
  // The watcher, restarted with the alert still unmarked in its outbox, queues it again:
  // the mark says it was sent.
  QueueMail(settings_.state_dir, Kept(kId), "root");
  // Checked before the next pass, so it is QueueMail itself that sees the mark and writes no file,
  // not the sender that cleans up afterwards.
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(Pass("records").sent, 0u);
  EXPECT_EQ(SentCount(), 1u);
}

TEST_F(MailQueueTest, AFailingSendmailKeepsTheMailAndTheLaterOnesBehindIt) {
  QueueMail(settings_.state_dir, Kept(kId), "root");
  QueueMail(settings_.state_dir, Kept(kOtherId), "root");
  const MailPass failed = Pass("fails");
  EXPECT_EQ(failed.sent, 0u);
  // Two mails wait but one failure is counted: the pass ends at the first failure instead of
  // trying the second mail, and both stay queued for the next pass.
  EXPECT_EQ(failed.failed, 1u);
  EXPECT_NE(failed.failure.find("exited with status 75"), std::string::npos) << failed.failure;
  EXPECT_NE(said_.find("was not sent"), std::string::npos) << said_;
  EXPECT_EQ(Queued(), 2u);
  const MailPass sent = Pass("records");
  EXPECT_EQ(sent.sent, 2u);
  EXPECT_EQ(SentCount(), 2u);
  EXPECT_EQ(Queued(), 0u);
}

// The script remembers its runs in files: the first leaves failed-1, the second failed-2, and the
// third finds failed-2 and records the mail. The failing runs still read their input to the end,
// so the sender fails on the exit status and not on a broken pipe.
TEST_F(MailQueueTest, AFailedSendmailIsTriedAgainAfterAGrowingWait) {
  // Fails its first two runs, then records.
  Script("fails-twice",
         "if [ ! -e \"$D/failed-2\" ]; then\n"
         "  if [ -e \"$D/failed-1\" ]; then touch \"$D/failed-2\"; else touch \"$D/failed-1\"; fi\n"
         "  cat >/dev/null; exit 1\n"
         "fi\n"
         "n=$(ls \"$D/sent\" | wc -l)\n"
         "{ echo \"ARGS: $*\"; cat; } >\"$D/sent/$n\"\n");
  QueueMail(settings_.state_dir, Kept(kId), "root");
  settings_.sendmail = Program("fails-twice");
  settings_.first_retry = std::chrono::milliseconds(50);
  // The two failures give two waits: 50 ms, then a longer one held to this limit of 80 ms, which
  // is why the messages below name exactly these numbers.
  settings_.longest_retry = std::chrono::milliseconds(80);
  EXPECT_TRUE(SendUntilEmpty(
      settings_, [this](const std::string &text) { said_ += text + "\n"; }, never_));
  EXPECT_EQ(SentCount(), 1u);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_NE(said_.find("trying the mail again in 50 ms\n"), std::string::npos) << said_;
  EXPECT_NE(said_.find("trying the mail again in 80 ms\n"), std::string::npos) << said_;
  EXPECT_NE(said_.find("mailed alert " + std::string(kId) + " to root"), std::string::npos)
      << said_;
}

TEST_F(MailQueueTest, ACrashBetweenSendAndMarkSendsTheMailAgainNeverLosesIt) {
  QueueMail(settings_.state_dir, Kept(kId), "root");
  // The script kills the process that ran it, so the pass runs in a child and the test itself
  // survives. Both share the directories on disk, but what the child adds to said_ is lost with
  // it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Pass("records-and-kills");
    _exit(0);  // not reached: the sendmail kills this process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Makes sure the child died from the kill. Had it ended normally, the counts below would say
  // nothing about a crash between send and mark.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(SentCount(), 1u);
  EXPECT_EQ(Queued(), 1u);  // no mark: still queued
  EXPECT_EQ(Pass("records").sent, 1u);
  EXPECT_EQ(SentCount(), 2u);  // at least once: here twice
  // The repeated send did leave its mark and empty the queue, so the duplicate happens once and
  // not on every later pass.
  EXPECT_EQ(Pass("records").sent, 0u);
  EXPECT_EQ(SentCount(), 2u);
}

TEST_F(MailQueueTest, AMarkLeftBeforeTheRemovalRemovesTheMailUnsent) {
  QueueMail(settings_.state_dir, Kept(kId), "root");
  // Makes an empty file, closed at the end of the statement: the mark counts by its name, not its
  // content. An ofstream creates no directories, so the sent directory must exist by now.
  std::ofstream(settings_.state_dir + "/" + kMailSent + "/" + kId);
  EXPECT_EQ(Pass("records").sent, 0u);
  EXPECT_EQ(SentCount(), 0u);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(MailQueueTest, WhatIsNoMailIsMovedAsideAndTheRestSent) {
  QueueMail(settings_.state_dir, Kept(kId), "root");
  const std::string queue = settings_.state_dir + "/" + kMailQueue;
  // Two ways of being no mail: this file has a proper id as its name but JSON with nothing except
  // the id, and the next has neither a fitting name nor JSON. Both must leave the queue under
  // their own names without stopping the valid mail.
  std::ofstream(queue + "/" + kOtherId) << "{\"id\":\"" << kOtherId << "\"}\n";
  std::ofstream(queue + "/notes.txt") << "hello\n";
  const MailPass pass = Pass("records");
  EXPECT_EQ(pass.sent, 1u);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_TRUE(fs::exists(settings_.state_dir + "/" + kMailRejected + "/" + kOtherId));
  EXPECT_TRUE(fs::exists(settings_.state_dir + "/" + kMailRejected + "/notes.txt"));
  EXPECT_NE(said_.find("is not a queued mail; moved to"), std::string::npos) << said_;
}

TEST_F(MailQueueTest, TheMailListsTheUsersKnownSourcesFromTheHistory) {
  const std::string history = dir_ + "/login.sqlite";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
  for (const char *statement : abnormal_login::kTableStatements) {
    ASSERT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // User 1000 has three rows and user 1001 one. The older of the two rows to be listed goes in
  // first, so a list in insertion order would fail the newest-first check below.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO login(uid, ip, country, token, last_timestamp) VALUES "
                         "(1000, '198.51.100.7', 'FR', NULL, 1798000000),"
                         "(1000, '2001:db8::7', 'FR', NULL, 1798100000),"
                         "(1000, '203.0.113.9', 'FR', NULL, 1798228258),"
                         "(1001, '192.0.2.77', 'DE', NULL, 1798200000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  chmod(history.c_str(), 0600);
  settings_.history = history;
  const std::string message =
      ComposeMail(settings_, kId, Alert("alice", "203.0.113.9", "FR"), false, false, "root");
  // The two blanks before and the one after match a row of the source list, not an address
  // mentioned elsewhere in the mail.
  const size_t newer = message.find("  2001:db8::7 ");
  const size_t older = message.find("  198.51.100.7 ");
  EXPECT_NE(newer, std::string::npos) << message;
  EXPECT_NE(older, std::string::npos) << message;
  EXPECT_LT(newer, older) << message;
  // The alert's own address does stand elsewhere in the mail, so only its row in the list may be
  // missing; the other user's address, searched for without blanks, may appear nowhere.
  EXPECT_EQ(message.find("  203.0.113.9 "), std::string::npos) << message;  // the alert's own
  EXPECT_EQ(message.find("192.0.2.77"), std::string::npos) << message;      // another user's

  // A history that cannot be opened must not prevent the mail: it is still composed, with the
  // reason in place of the list.
  settings_.history = dir_ + "/missing.sqlite";
  const std::string without =
      ComposeMail(settings_, kId, Alert("alice", "203.0.113.9", "FR"), false, false, "root");
  EXPECT_NE(without.find("Known sources of alice (newest first):\n  could not be read: "),
            std::string::npos)
      << without;
}

}  // namespace
}  // namespace login_watch

namespace login_watch {
namespace {

// login-watch --test-alert: one line per channel, exit 0 only when every channel took it.
struct TestAlertCase {
  const char *name;
  const char *options;  // after --test-alert --state-dir=...; $D is the test's directory
  int status;
  // Looked for in standard error in any order, after $D is replaced by the directory.
  std::vector<const char *> lines;  // each in what it says
  bool mailed;
};

// The last case has a failing hook next to working mail and JSON: the exit status is 1, yet the
// other channels must still deliver.
TEST_F(MailQueueTest, TestAlertSaysEachChannelAndFailsWhenOneDidNotTakeIt) {
  // The working hook saves its standard input, so the test can look at the alert it was given; the
  // failing one reads its input before exiting with 3, the status the expected line names.
  Script("hook-ok", "cat >\"$D/hook-input\"\n");
  Script("hook-fails", "cat >/dev/null\nexit 3\n");
  const TestAlertCase cases[] = {
      {"no channel but the journal", "", 0, {}, false},
      {"--json", "--json", 0, {": standard output (--json): delivered"}, false},
      {"a hook that works", "--on-alert=$D/hook-ok", 0, {": hook $D/hook-ok: delivered"}, false},
      {"a hook that fails",
       "--on-alert=$D/hook-fails",
       1,
       {": hook $D/hook-fails: not delivered: exited with status 3"},
       false},
      {"mail", "--mail-to=root --sendmail=$D/records", 0, {": mail to root: delivered"}, true},
      {"mail that fails",
       "--mail-to=root --sendmail=$D/fails",
       1,
       {": mail to root: not delivered: $D/fails exited with status 75"},
       false},
      {"all, the hook failing",
       "--json --on-alert=$D/hook-fails --mail-to=root --sendmail=$D/records",
       1,
       {": hook $D/hook-fails: not delivered", ": mail to root: delivered",
        ": standard output (--json): delivered"},
       true},
  };
  const auto expand = [this](std::string text) {
    // Replaces every $D, and ends because the directory's path holds no "$D" itself. The options
    // and the expected lines both go through it, so the paths the program prints match.
    for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir_);
    return text;
  };
  for (const TestAlertCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with no recorded mail and no hook input, so a result of the case before
    // cannot pass for this one. The directory is made again because the recording script writes
    // into it.
    fs::remove_all(dir_ + "/sent");
    fs::create_directory(dir_ + "/sent");
    fs::remove(dir_ + "/hook-input");
    // The shell splits the options into words, which lets a case hold several in one string. The
    // two output streams go to separate files because the channel reports and the JSON alert are
    // checked apart.
    const std::string command = std::string(LOGIN_WATCH_PROGRAM) +
                                " --test-alert --state-dir=" + settings_.state_dir + " " +
                                expand(c.options) + " >" + dir_ + "/out 2>" + dir_ + "/err";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be taken out of it. A program the
    // shell cannot find gives 127, which no case expects.
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream err_file(dir_ + "/err"), out_file(dir_ + "/out");
    const std::string err(std::istreambuf_iterator<char>(err_file), {});
    const std::string out(std::istreambuf_iterator<char>(out_file), {});
    EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
    // The journal is reported in every case, including the first, which names no other channel.
    EXPECT_NE(err.find(": journal: "), std::string::npos) << err;
    for (const char *line : c.lines) EXPECT_NE(err.find(expand(line)), std::string::npos) << err;
    if (std::string(c.options).find("--json") != std::string::npos) {
      // The alert on standard output is compact JSON with no blanks around the colon, unlike the
      // indented form in the mail's body, which has "user" : "alice".
      EXPECT_NE(out.find("\"test\":true"), std::string::npos) << out;
      EXPECT_NE(out.find("\"user\":\"test-alert\""), std::string::npos) << out;
    }
    if (std::string(c.options).find("hook-ok") != std::string::npos) {
      std::ifstream hook(dir_ + "/hook-input");
      const std::string input(std::istreambuf_iterator<char>(hook), {});
      EXPECT_NE(input.find("\"test\":true"), std::string::npos) << input;
    }
    // Stops here on a wrong count, since Sent(0) below needs a recorded mail.
    ASSERT_EQ(SentCount(), c.mailed ? 1u : 0u);
    if (c.mailed) {
      // The leading newline ties the match to the start of a header line. The text ends after "on
      // " because the host is that of the machine running the test, not the fixed name from Facts.
      EXPECT_NE(
          Sent(0).find("\nSubject: [test] abnormal login: test-alert from 192.0.2.1 over SSH on "),
          std::string::npos)
          << Sent(0);
    }
    // Neither an outbox nor a cursor: a running watcher holds them.
    EXPECT_FALSE(fs::exists(settings_.state_dir + "/outbox"));
    EXPECT_FALSE(fs::exists(settings_.state_dir + "/cursor"));
  }
}

}  // namespace
}  // namespace login_watch
