// The weekly digest of the ledger: which weeks a run mails (a table of marks and times,
// a week over a change of summer time); the mail of a week from a small ledger written
// through the ledger's own code, parsed back as a mail reader would (the headers, the
// multipart boundary, the text's summary and alerts, the attachment decoded to the page of
// that week), with user names and reasons that hold line breaks and header text staying
// in the body; a missing or empty ledger; the mark of the last week mailed (no second
// mail, a failed sendmail mailed again at the next run); the program's command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest_message.h"
#include "ledger.h"
#include "ledger_digest.h"
#include "mail_queue.h"
#include "mail_reading.h"
#include "mail_text.h"
#include "report_page.h"
#include "sendmail_fixture.h"
#include "weekly_digest.h"

namespace login_watch {
namespace {

namespace fs = std::filesystem;

// Central European time as a POSIX rule (no time zone file needed): summer time from the
// last Sunday of March to the last Sunday of October.
const char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Times in that zone.
constexpr int64_t kWeekStart = 1798412400;      // Mon 2026-12-28 00:00
constexpr int64_t kTuesday = 1798534800;        // Tue 2026-12-29 10:00
constexpr int64_t kThursday = 1798756200;       // Thu 2026-12-31 23:30
constexpr int64_t kSunday = 1799017140;         // Sun 2027-01-03 23:59
constexpr int64_t kWeekEnd = 1799017200;        // Mon 2027-01-04 00:00
constexpr int64_t kBefore = 1798412340;         // Sun 2026-12-27 23:59
constexpr int64_t kNextWednesday = 1799233200;  // Wed 2027-01-06 12:00
constexpr int64_t kWeekAfter = 1799827200;      // Wed 2027-01-13 09:00

const char kHostileUser[] = "mallory\r\nBcc: evil@example.org";
const char kHostileReason[] = "new address\nSubject: owned\n\nbody";

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *zone = getenv("TZ");
    if (zone != nullptr) saved_zone_ = zone;
    had_zone_ = zone != nullptr;
    setenv("TZ", kZone, 1);
    tzset();
  }
  void TearDown() override {
    if (had_zone_) {
      setenv("TZ", saved_zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_zone_;
  bool had_zone_ = false;
};

struct WeeksCase {
  const char *name;
  const char *mark;
  int64_t now;
  std::vector<std::string> weeks;
};

using DigestWeeks = ZoneTest;

TEST_F(DigestWeeks, ARunMailsTheWeeksOverAfterTheMarkAtMostFour) {
  // clang-format off
  const WeeksCase cases[] = {
    {"no mark: the week that ended last", "", kNextWednesday, {"2026-12-28"}},
    {"no mark, at the week's very end", "", kWeekEnd, {"2026-12-28"}},
    {"that week mailed: none", "2026-12-28", kNextWednesday, {}},
    {"the week before mailed", "2026-12-21", kNextWednesday, {"2026-12-28"}},
    {"a mark of any day of a week", "2026-12-23", kNextWednesday, {"2026-12-28"}},
    {"two weeks missed", "2026-12-21", kWeekAfter, {"2026-12-28", "2027-01-04"}},
    {"months missed: the last four", "2026-09-07", kNextWednesday,
     {"2026-12-07", "2026-12-14", "2026-12-21", "2026-12-28"}},
    {"a mark of the running week (a clock set back)", "2027-01-04", kNextWednesday, {}},
    {"a mark that is no date", "yesterday", kNextWednesday, {"2026-12-28"}},
  };
  // clang-format on
  for (const WeeksCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const DigestWeek &week : WeeksDue(c.mark, c.now)) names.push_back(week.name);
    EXPECT_EQ(names, c.weeks);
  }
  const DigestWeek week = WeekOf(kThursday);
  EXPECT_EQ(week.start, kWeekStart);
  EXPECT_EQ(week.end, kWeekEnd);
  EXPECT_EQ(WeekOf(kWeekEnd).start, kWeekEnd);
  EXPECT_EQ(WeekOf(kBefore).end, kWeekStart);
  // The week of the change to summer time is an hour shorter, from midnight to midnight.
  const DigestWeek summer = WeekOf(1805886000);  // Wed 2027-03-24 12:00
  EXPECT_EQ(summer.name, "2027-03-22");
  EXPECT_EQ(summer.end - summer.start, 7 * 86400 - 3600);
}

std::string Header(const ParsedMail &parsed, const std::string &name) {
  std::string found;
  int count = 0;
  for (const std::string &header : parsed.headers) {
    if (header.rfind(name + ": ", 0) == 0) {
      found = header.substr(name.size() + 2);
      ++count;
    }
  }
  EXPECT_LE(count, 1) << name << " more than once";
  return found;
}

// A message of a week, taken apart: its headers, its text part and its attachment.
struct DigestMail {
  ParsedMail message;
  std::string boundary;
  ParsedMail text;
  ParsedMail page;
  std::string page_html;  // decoded
};

DigestMail TakeApart(const std::string &message) {
  DigestMail mail;
  mail.message = ParseMail(message);
  const std::string type = Header(mail.message, "Content-Type");
  const std::string prefix = "multipart/mixed; boundary=\"";
  EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
  if (type.rfind(prefix, 0) != 0) return mail;
  mail.boundary = type.substr(prefix.size(), type.size() - prefix.size() - 1);
  // The parts: between the lines "--B", up to the line "--B--".
  const std::string &body = mail.message.body;
  const std::string delimiter = "\n--" + mail.boundary;
  std::vector<std::string> parts;
  size_t at = body.find(delimiter);
  EXPECT_NE(at, std::string::npos);
  while (at != std::string::npos) {
    const size_t start = at + delimiter.size();
    if (body.compare(start, 3, "--\n") == 0) {
      EXPECT_EQ(start + 3, body.size()) << "text after the closing delimiter";
      break;
    }
    EXPECT_EQ(body[start], '\n');
    const size_t next = body.find(delimiter, start);
    parts.push_back(body.substr(start + 1, next == std::string::npos ? next : next - start - 1));
    at = next;
  }
  EXPECT_EQ(parts.size(), 2u);
  if (parts.size() != 2) return mail;
  mail.text = ParseMail(parts[0]);
  mail.page = ParseMail(parts[1]);
  mail.page_html = Base64Decode(mail.page.body);
  return mail;
}

// A state directory with a ledger and test sendmail programs in a temporary directory.
class DigestTest : public SendmailFixture<ZoneTest> {
 protected:
  std::string LedgerPath() const { return settings_.state_dir + "/" + ledger::kLedgerFileName; }
  // The week's logins, one before it and one after it.
  void WriteLedger() {
    ledger::Ledger ledger(LedgerPath());
    ledger.Append({
        {kBefore, "alice", "1000", "192.0.2.98", "CH", "", "SSH", "ssh", "known_source",
         "known address 192.0.2.98", ""},
        {kTuesday, "alice", "1000", "198.51.100.7", "FR", "SHA256:old", "SSH", "ssh",
         "known_source", "known token", ""},
        {kThursday, "alice", "1000", "203.0.113.9", "JP", "SHA256:newkey", "SSH", "ssh", "alert",
         "new key SHA256:newkey from a new address; known: 1 key, 1 address, FR",
         "0123456789abcdef0123456789abcdef"},
        {kSunday, kHostileUser, "1001", "192.0.2.5", "DE", "", "SMB", "smb", "alert",
         kHostileReason, "fedcba9876543210fedcba9876543210"},
        {kWeekEnd, "alice", "1000", "192.0.2.99", "AT", "", "SSH", "ssh", "known_source",
         "known address 192.0.2.99", ""},
    });
  }
  DigestRun Run(const std::string &program, int64_t now) {
    settings_.sendmail = Program(program);
    return SendDigests(
        settings_, "root", now, [this](const std::string &text) { said_ += text + "\n"; }, never_);
  }
};

void ExpectMailLines(const std::string &message) {
  std::istringstream lines(message);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 998u);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_NE(line.rfind("Bcc:", 0), 0u) << line;
    EXPECT_NE(line.rfind("Subject: owned", 0), 0u) << line;
  }
}

TEST_F(DigestTest, TheMailSumsUpTheWeekListsItsAlertsAndAttachesItsPage) {
  WriteLedger();
  const std::string message = ComposeDigest(settings_, WeekOf(kTuesday), "root", kNextWednesday);
  ExpectMailLines(message);
  const DigestMail mail = TakeApart(message);
  EXPECT_EQ(Header(mail.message, "To"), "root");
  EXPECT_EQ(Header(mail.message, "Subject"),
            "login digest of files, week of 2026-12-28: 2 users, 3 logins, 2 alerts");
  EXPECT_EQ(Header(mail.message, "Date"), "Wed, 06 Jan 2027 12:00:00 +0100");
  EXPECT_EQ(Header(mail.message, "Message-ID"), "<digest-2026-12-28.abnormal-login@files>");
  EXPECT_EQ(Header(mail.message, "MIME-Version"), "1.0");
  EXPECT_EQ(Header(mail.message, "Auto-Submitted"), "auto-generated");
  EXPECT_EQ(Header(mail.message, "Bcc"), "");
  EXPECT_EQ(mail.message.headers.size(), 7u);

  EXPECT_EQ(Header(mail.text, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(Header(mail.text, "Content-Transfer-Encoding"), "8bit");
  const std::string &text = mail.text.body;
  for (const char *part : {
           "in the week of 2026-12-28:\n"
           "from 2026-12-28 00:00:00 CET (2026-12-27 23:00:00 UTC)\n"
           "to   2027-01-04 00:00:00 CET (2027-01-03 23:00:00 UTC) (not included).\n",
           "  Users:      2\n",
           "  Logins:     3\n",
           "  Alerts:     2\n",
           "  Countries:  3 (DE 1, FR 1, JP 1)\n",
           "  Period:     2026-12-29 10:00:00 CET to 2027-01-03 23:59:00 CET\n",
           "  alice (uid 1000): 2 logins, 1 alert\n",
           "\n  2026-12-31 23:30:00 CET (2026-12-31 22:30:00 UTC)\n"
           "    User:      alice (uid 1000)\n"
           "    Address:   203.0.113.9\n"
           "    Country:   JP\n"
           "    Protocol:  SSH\n"
           "    Key:       SHA256:newkey\n"
           "    Why:       new key SHA256:newkey from a new address; known: 1 key, 1 address, FR\n",
           // Line breaks of the ledger's texts are shown, never kept.
           "    User:      mallory\\x0d\\x0aBcc: evil@example.org (uid 1001)\n"
           "    Address:   192.0.2.5\n"
           "    Country:   DE\n"
           "    Protocol:  SMB\n"
           "    Why:       new address\\x0aSubject: owned\\x0a\\x0abody\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text;
  }
  // Nothing of the logins outside the week.
  EXPECT_EQ(text.find("192.0.2.98"), std::string::npos);
  EXPECT_EQ(text.find("192.0.2.99"), std::string::npos);

  EXPECT_EQ(Header(mail.page, "Content-Type"),
            "text/html; charset=UTF-8; name=\"logins-2026-12-28.html\"");
  EXPECT_EQ(Header(mail.page, "Content-Disposition"),
            "attachment; filename=\"logins-2026-12-28.html\"");
  EXPECT_EQ(Header(mail.page, "Content-Transfer-Encoding"), "base64");
  std::istringstream lines(mail.page.body);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 76u);
  // The attachment is the page of that week, as the page's code renders it (with the
  // nonce it drew).
  const std::string &page = mail.page_html;
  const size_t nonce_at = page.find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos) << page.substr(0, 400);
  const std::string nonce = page.substr(nonce_at + 7, page.find('\'', nonce_at + 7) - nonce_at - 7);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const ledger_page::LedgerDigest week =
      ledger_page::ReadLedgerDigest(LedgerPath(), kWeekStart, kWeekEnd);
  EXPECT_EQ(week.logins, 3);
  EXPECT_EQ(page, ledger_page::RenderReportPage(week, {host, nonce, kNextWednesday}));
  EXPECT_NE(page.find("203.0.113.9"), std::string::npos);
  EXPECT_EQ(page.find("192.0.2.99"), std::string::npos);
  EXPECT_EQ(mail.message.body.find(mail.boundary + "x"), std::string::npos);
}

TEST_F(DigestTest, AMissingOrEmptyLedgerGivesADigestOfNoLogins) {
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "an empty file" : "no file");
    if (empty_file) std::ofstream(LedgerPath()).flush();
    const std::string message = ComposeDigest(settings_, WeekOf(kTuesday), "root", kNextWednesday);
    ExpectMailLines(message);
    const DigestMail mail = TakeApart(message);
    EXPECT_EQ(Header(mail.message, "Subject"),
              "login digest of files, week of 2026-12-28: 0 users, 0 logins, 0 alerts");
    for (const char *part : {"There were no logins in this week.\n", "  Logins:     0\n",
                             "No alerts.\n", empty_file ? " is empty)" : " does not exist)"}) {
      EXPECT_NE(mail.text.body.find(part), std::string::npos) << part << "\nin\n" << mail.text.body;
    }
    EXPECT_EQ(mail.page_html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(mail.page_html.find("no logins"), std::string::npos);
  }
}

TEST_F(DigestTest, TheMarkKeepsAWeekFromASecondMailAndAFailedSendmailFromLosingIt) {
  WriteLedger();
  DigestRun run = Run("records", kNextWednesday);
  EXPECT_EQ(run.sent, 1u);
  EXPECT_EQ(run.failure, "");
  ASSERT_EQ(SentCount(), 1u);
  EXPECT_EQ(Sent(0).rfind("ARGS: -oi -odi -- root\n", 0), 0u) << Sent(0);
  EXPECT_NE(Sent(0).find("Subject: login digest of files, week of 2026-12-28: "),
            std::string::npos);
  EXPECT_EQ(ReadDigestMark(settings_.state_dir), "2026-12-28");
  // A rerun (a restart of the service, the timer's catch-up) in the same week.
  run = Run("records", kNextWednesday + 3600);
  EXPECT_EQ(run.sent, 0u);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(SentCount(), 1u);
  // The next week, sendmail fails: the mark stays, and the next run mails that week.
  run = Run("fails", kWeekAfter);
  EXPECT_EQ(run.sent, 0u);
  EXPECT_NE(run.failure.find("exited with status 75"), std::string::npos) << run.failure;
  EXPECT_NE(said_.find("the digest of the week of 2027-01-04 to root was not mailed"),
            std::string::npos)
      << said_;
  EXPECT_EQ(ReadDigestMark(settings_.state_dir), "2026-12-28");
  run = Run("records", kWeekAfter + 900);
  EXPECT_EQ(run.sent, 1u);
  ASSERT_EQ(SentCount(), 2u);
  EXPECT_NE(Sent(1).find("Subject: login digest of files, week of 2027-01-04: 1 user, 1 login, "
                         "0 alerts"),
            std::string::npos)
      << Sent(1);
  EXPECT_EQ(ReadDigestMark(settings_.state_dir), "2027-01-04");
  // The mark is one line, and no temporary file is left beside it.
  std::ifstream mark(settings_.state_dir + "/" + kDigestMark);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mark), {}), "2027-01-04\n");
  EXPECT_FALSE(fs::exists(settings_.state_dir + "/." + kDigestMark + ".new"));
}

// Runs login-watch-mail with `arguments` (a shell's words) in the test's zone; gives its
// exit status, its output in `output`.
int RunProgram(const std::string &arguments, std::string &output) {
  const std::string command =
      std::string("TZ='") + kZone + "' '" + LOGIN_WATCH_MAIL_PROGRAM + "' " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DigestTest, TheProgramMailsTheDigestOnceAndNeedsAnAddress) {
  WriteLedger();
  const std::string common =
      "--state-dir='" + settings_.state_dir + "' --sendmail='" + dir_ + "/records' --host=files";
  struct Case {
    const char *arguments;
    int status;
    const char *said;
    size_t sent;
  };
  // clang-format off
  const Case cases[] = {
    {" --digest", 2, "--digest needs --mail-to (LOGIN_WATCH_MAIL_TO)", 0},
    {" --mail-to=root", 2, "--mail-to is the digest's: it needs --digest", 0},
    {" --digest --mail-to='root\nBcc: x'", 2, "--mail-to takes one mail address", 0},
    {" --digest --mail-to=root", 0, "mailed the digest of the week of ", 1},
    {" --digest --mail-to=root", 0, "none is due", 1},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string output;
    EXPECT_EQ(RunProgram(common + c.arguments, output), c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(SentCount(), c.sent);
  }
  EXPECT_NE(Sent(0).find("Content-Type: multipart/mixed; boundary="), std::string::npos);
}

}  // namespace
}  // namespace login_watch
