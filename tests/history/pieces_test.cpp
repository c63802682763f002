// The pieces of login-history that stand on their own: times, numbers, the token mask,
// CSV fields, aligned columns, which options go with which command, and the passwd
// lookups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "account_names.h"
#include "command_line.h"
#include "decimal_number.h"
#include "history_error.h"
#include "output.h"
#include "time_text.h"
#include "token_mask.h"

namespace login_history {
namespace {

TEST(TimeText, ReadsAndWritesUtc) {
  EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUtc(1711487100), "2024-03-26T21:05:00Z");
  struct Case {
    const char *text;
    std::optional<int64_t> seconds;
  };
  for (const Case &c :
       {Case{"2024-03-26", 1711411200}, Case{"2024-03-26T21:05:00Z", 1711487100},
        Case{"2024-03-26T21:05:00", 1711487100}, Case{"2024-02-29", 1709164800},
        Case{"2023-02-29", std::nullopt}, Case{"2024-04-31", std::nullopt},
        Case{"2024-3-26", std::nullopt}, Case{"2024-03-26T24:00:00Z", std::nullopt},
        Case{"2024-03-26 21:05:00", std::nullopt}, Case{"2024-03-26T21:05:00ZZ", std::nullopt},
        Case{"1969-12-31", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(ParseUtc(c.text), c.seconds) << c.text;
  }
}

TEST(DecimalNumber, TakesDigitsOnlyUpToTheLargest) {
  EXPECT_EQ(cli::ParseDecimal("1001", 5000), 1001);
  EXPECT_EQ(cli::ParseDecimal("0", 5000), 0);
  EXPECT_EQ(cli::ParseDecimal("5000", 5000), 5000);
  EXPECT_EQ(cli::ParseDecimal("9223372036854775807", INT64_MAX), INT64_MAX);
  for (const char *bad :
       {"5001", "", "-1", "+1", " 1", "1 ", "0x10", "1e3", "9223372036854775808"}) {
    EXPECT_EQ(cli::ParseDecimal(bad, bad[0] == '9' ? INT64_MAX : 5000), std::nullopt) << bad;
  }
}

TEST(TokenMask, ShowsAtMostAThirdAndTheLength) {
  EXPECT_EQ(MaskToken(""), "");
  EXPECT_EQ(MaskToken("ab"), "...[2]");
  EXPECT_EQ(MaskToken("abcdef"), "ab...[6]");
  EXPECT_EQ(MaskToken("tk-9d61c3f08e27"), "tk-9...[15]");
  EXPECT_EQ(MaskToken(std::string(64, 'x')), "xxxx...[64]");
  EXPECT_EQ(MaskToken("\x1b[2Jsecret-secret"), "...[17]");  // nothing unprintable is shown
}

TEST(Output, CsvFieldsAreQuotedWhenTheyMustBe) {
  EXPECT_EQ(CsvField("192.0.2.10"), "192.0.2.10");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
}

TEST(Output, AlignedColumnsArePaddedToTheWidestCell) {
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ColumnWriter columns(out, true, {"UID", "ADDRESS"});
  columns.Row({"1001", "192.0.2.10"});
  columns.Row({"7", "2001:db8::1"});
  columns.Finish();
  std::rewind(out);
  char buffer[256] = {};
  const size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, read),
            "UID   ADDRESS\n"
            "1001  192.0.2.10\n"
            "7     2001:db8::1\n");
}

CommandLine Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "login-history");
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
}

TEST(CommandLineParsing, OptionsGoAnywhereAndOnlyWithTheirCommands) {
  const CommandLine forget = Parse({"forget", "--ip", "192.0.2.10", "1001", "-n", "--file=/tmp/h"});
  ASSERT_EQ(forget.action, CommandLine::Action::kRun) << forget.error;
  EXPECT_EQ(forget.command, Command::kForget);
  EXPECT_EQ(forget.uid, 1001);
  EXPECT_EQ(forget.selector, Selector::kIp);
  EXPECT_EQ(forget.ip, "192.0.2.10");
  EXPECT_TRUE(forget.dry_run);
  EXPECT_EQ(forget.file, "/tmp/h");

  const CommandLine prune = Parse({"--before", "2024-01-01", "prune"});
  ASSERT_EQ(prune.action, CommandLine::Action::kRun) << prune.error;
  EXPECT_EQ(prune.before, 1704067200);

  for (const std::vector<std::string> &wrong :
       {std::vector<std::string>{"show", "1001", "--dry-run"},
        {"export", "--source", "1"},
        {"check", "--show-tokens"},
        {"prune", "--json", "--not-seen-for", "2"},
        {"users", "--restart-learning"},
        {"export", "--json", "--format=csv"}}) {
    EXPECT_EQ(Parse(wrong).action, CommandLine::Action::kUsageError) << wrong[0] << " " << wrong[1];
  }
}

TEST(CommandLineParsing, TheUserIsAUidWhenItIsDigitsAndANameOtherwise) {
  struct Case {
    const char *operand;
    int64_t uid;
    const char *user;
  };
  for (const Case &c :
       {Case{"1001", 1001, ""}, Case{"0", 0, ""}, Case{"007", 7, ""}, Case{"alice", 0, "alice"},
        Case{"alice@example.org", 0, "alice@example.org"}, Case{"1001a", 0, "1001a"},
        Case{"svc.backup", 0, "svc.backup"}}) {
    for (const char *command : {"show", "forget"}) {
      std::vector<std::string> arguments{command, c.operand};
      if (std::string(command) == "forget") arguments.push_back("--all-sources");
      const CommandLine line = Parse(arguments);
      ASSERT_EQ(line.action, CommandLine::Action::kRun) << c.operand << ": " << line.error;
      EXPECT_EQ(line.uid, c.uid) << c.operand;
      EXPECT_EQ(line.user, c.user) << c.operand;
    }
  }
  for (const char *wrong :
       {"", "+1001", "-", "+alice", "a:b", "tab\there", "99999999999999999999"}) {
    EXPECT_EQ(Parse({"show", "--", wrong}).action, CommandLine::Action::kUsageError) << wrong;
  }
  const CommandLine local = Parse({"export", "--local-time", "--format=csv"});
  ASSERT_EQ(local.action, CommandLine::Action::kRun) << local.error;
  EXPECT_TRUE(local.local_time);
}

TEST(AccountNames, NamesAndUidsComeFromThePasswdDatabase) {
  EXPECT_EQ(UidOfAccount("root"), 0);
  EXPECT_THROW(UidOfAccount("no-such-account-x7"), HistoryError);
  AccountNames names;
  StoredValue uid;
  uid.kind = StoredValue::Kind::kInteger;
  EXPECT_EQ(names.NameOf(uid), std::optional<std::string>("root"));
  for (const int64_t no_account :
       {int64_t{-1}, int64_t{4000000001}, int64_t{4294967295}, int64_t{4294967296}, INT64_MAX}) {
    uid.integer = no_account;
    EXPECT_EQ(names.NameOf(uid), std::nullopt) << no_account;
  }
  StoredValue text;
  text.kind = StoredValue::Kind::kText;
  text.text = "root";
  EXPECT_EQ(names.NameOf(text), std::nullopt);  // a stored uid that is no number has no account
  EXPECT_EQ(names.failure(), "");
}

// The environment variable that makes this executable the child of
// LookupsWithoutDescriptors rather than the tests.
constexpr char kLookupChild[] = "LOGIN_HISTORY_PIECES_LOOKUP_CHILD";

// The child's work, before main and before any lookup, so that the passwd services it
// names are not loaded yet: with no descriptor left (a low RLIMIT_NOFILE, every
// descriptor up to it taken) each of them (/etc/passwd itself, nss-systemd's library and
// socket, a directory service) fails to reach its source. Writes to standard output the
// message of UidOfAccount("daemon"), then that of AccountNames after NameOf(uid 1), then
// whether NameOf gave uid 1 and then uid 0 a name, one a line, and ends the process.
const bool kRanAsLookupChild = [] {
  if (std::getenv(kLookupChild) == nullptr) return false;
  rlimit few{};
  getrlimit(RLIMIT_NOFILE, &few);
  few.rlim_cur = 64;  // a low limit, so that taking every descriptor is quick
  setrlimit(RLIMIT_NOFILE, &few);
  std::vector<int> taken;
  taken.reserve(few.rlim_cur);
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
  const bool exhausted = errno == EMFILE;
  std::exception_ptr raised;
  try {
    UidOfAccount("daemon");
  } catch (...) {
    raised = std::current_exception();
  }
  AccountNames names;
  StoredValue uid;
  uid.kind = StoredValue::Kind::kInteger;
  uid.integer = 1;
  const bool daemon_named = names.NameOf(uid).has_value();
  uid.integer = 0;
  const bool root_named = names.NameOf(uid).has_value();
  // The descriptors back before anything else: UndefinedBehaviorSanitizer's checks of
  // the exception's type need one.
  for (const int fd : taken) close(fd);
  std::string said = exhausted ? "" : "descriptors left\n";
  try {
    if (raised) std::rethrow_exception(raised);
    said += "found\n";
  } catch (const HistoryError &error) {
    said += std::string(error.what()) + "\n";
  }
  said += names.failure() + "\n" + (daemon_named ? "daemon named" : "daemon not named") +
          (root_named ? ", root named\n" : ", root not named\n");
  const ssize_t written = write(STDOUT_FILENO, said.data(), said.size());
  _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
}();

// What this executable says when run as the lookup child.
std::string LookupsWithoutDescriptors() {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(channel[1], STDOUT_FILENO);
    close(channel[0]);
    close(channel[1]);
    setenv(kLookupChild, "1", 1);
    execl("/proc/self/exe", "login_history_pieces_test", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(channel[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

// A lookup that fails is not "no such account": a name given is a failure that says why,
// and the names printed stop being looked up (root's neither), with the reason kept for
// the command to say.
TEST(AccountNames, ALookupThatFailsSaysSoRatherThanNoSuchAccount) {
  EXPECT_EQ(LookupsWithoutDescriptors(),
            "cannot look up the user 'daemon' in the passwd database: Too many open files\n"
            "cannot look up the name of uid 1 in the passwd database: Too many open files; the "
            "names not looked up before it are left out\n"
            "daemon not named, root not named\n");
}

}  // namespace
}  // namespace login_history
