// The geoip-city-writer command: options, exit statuses and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "writer_test_support.h"

#ifndef GEOIP_CITY_WRITER_PATH
#error "GEOIP_CITY_WRITER_PATH must name the built writer"
#endif
#ifndef GEOIP_CITY_REFRESH_PATH
#error "GEOIP_CITY_REFRESH_PATH must name the built geoip-city-refresh"
#endif

namespace {

using writer_test::TempDir;

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("good.csv", "1.0.0.0,1.0.0.255,AU\n2.0.0.0,2.0.0.9,CN\n");
    dir_.Write("good6.csv", "2a00::,2a00::ffff,DE\n");
    dir_.Write("bad.csv", "1.0.0.0,1.0.0.255,AU\n1.0.0.0-1.0.0.9,SE\n");
    dir_.Write("unknown.csv", "1.0.0.0,1.0.0.255,XK\n9.0.0.0,9.0.0.255,SE\n");
    dir_.Write("empty.csv", "");
  }

  writer_test::CommandResult Run(const std::string &arguments) {
    return writer_test::RunCommand("cd '" + dir_.Path() + "' && '" GEOIP_CITY_WRITER_PATH "' " +
                                   arguments);
  }

  TempDir dir_;
};

TEST_F(CommandLine, ExitStatusesAndMessages) {
  struct Case {
    const char *arguments;
    int status;
    const char *output;  // part of stdout + stderr
  };
  const std::vector<Case> cases = {
      {"--help", 0, "Usage: geoip-city-writer (--ipv4 | --ipv6) -o OUTPUT.dat"},
      {"--version", 0, "geoip-city-writer "},
      {"", 2, "choose the edition with --ipv4 or --ipv6"},
      {"--ipv4 good.csv", 2, "name the output file with -o FILE"},
      {"--ipv4 --ipv6 -o out.dat good.csv", 2, "--ipv4 and --ipv6 exclude each other"},
      {"--ipv4 --frobnicate -o out.dat", 2, "unknown option '--frobnicate'"},
      {"--ipv4 -o", 2, "needs an argument"},
      {"--ipv4 -o out.dat good.csv", 0, ""},
      {"-4 -v -o out.dat good.csv", 0, "2 ranges"},
      {"--ipv6 -o out.dat good6.csv", 0, ""},
      {"--ipv4 -o out.dat bad.csv", 1,
       "geoip-city-writer: bad.csv:2: expected 3 comma-separated fields"},
      {"--ipv4 -o out.dat missing.csv", 1, "missing.csv: cannot open for reading"},
      {"--ipv4 -o out.dat good6.csv", 1,
       "good6.csv:1: '2a00::' is not an IPv4 address (IPv6 ranges need --ipv6)"},
      {"--ipv4 -o out.dat unknown.csv", 1, "XK (1 range, first at unknown.csv:1)"},
      {"--ipv4 --allow-unknown-codes -o out.dat unknown.csv", 0,
       "warning: 1 range has 1 country code"},
      {"--ipv4 -o out.dat empty.csv", 1, "the input holds no range"},
      {"--ipv4 --allow-empty -o out.dat empty.csv", 0, ""},
      {"--ipv4 -o out.dat < good.csv", 0, ""},
      {"--ipv4 -o out.dat - < good.csv", 0, ""},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(dir_.File("out.dat"));
    const auto result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << c.arguments << "\n"
                                                               << result.output;
    const bool writes =
        c.status == 0 && std::string(c.arguments).find("-o out.dat") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(dir_.File("out.dat")), writes) << c.arguments;
  }
}

TEST_F(CommandLine, StandardInputIsConverted) {
  ASSERT_EQ(Run("--ipv4 -o out.dat < good.csv").status, 0);
  auto gi = writer_test::OpenDatabase(dir_.File("out.dat"));
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "2.0.0.9"), "CN");
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "2.0.0.10"), std::nullopt);
}

// help2man makes the manual pages from --help, and a terminal is 80 columns wide: every
// line of the help of both programs fits in 79.
TEST(HelpText, EveryLineFitsInSeventyNineColumns) {
  for (const std::string program : {GEOIP_CITY_WRITER_PATH, GEOIP_CITY_REFRESH_PATH}) {
    const auto result = writer_test::RunCommand("'" + program + "' --help");
    ASSERT_EQ(result.status, 0) << program << "\n" << result.output;
    std::istringstream lines(result.output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      EXPECT_LE(line.size(), 79u) << program << ": " << line;
    }
    EXPECT_GT(count, 10) << program;
  }
}

}  // namespace
