// The pieces of login-history that stand on their own: times, numbers, the token mask,
// CSV fields, aligned columns and which options go with which command.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "decimal_number.h"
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

}  // namespace
}  // namespace login_history
