// The writer's checks of its input: every bad line is reported with file and line, and
// nothing is written when any check fails.
#include <GeoIP.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "writer_test_support.h"

namespace {

using geoip_city_writer::ConversionError;
using geoip_city_writer::Family;
using writer_test::TempDir;

// Converts `csv` and gives the error messages (empty when the conversion succeeded).
// Checks that a failed conversion left no output behind.
std::vector<std::string> ConversionErrors(const TempDir &dir, const std::string &csv, Family family,
                                          bool allow_unknown_codes = false) {
  try {
    writer_test::WriteDatabase(dir, csv, family, allow_unknown_codes);
  } catch (const ConversionError &error) {
    EXPECT_EQ(dir.EntryCount(), 1u) << "only the input may be in " << dir.Path();
    return error.Messages();
  }
  return {};
}

bool AnyContains(const std::vector<std::string> &messages, const std::string &part) {
  for (const auto &m : messages) {
    if (m.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string> &messages) {
  std::string text;
  for (const auto &m : messages) text += m + "\n";
  return text;
}

TEST(MalformedLines, ReportedWithFileAndLine) {
  struct Case {
    Family family;
    const char *line;
    const char *message;
  };
  const std::vector<Case> cases = {
      {Family::kIpv4, "1.0.0.0,1.0.0.255",
       "expected 3 comma-separated fields (first,last,code), found 2"},
      {Family::kIpv4, "1.0.0.0,1.0.0.255,AU,x", "found 4"},
      {Family::kIpv4, "1.0.0.0 1.0.0.255 AU", "found 1"},
      {Family::kIpv4, "1.0.0.256,1.0.1.0,AU", "'1.0.0.256' is not an IPv4 address"},
      {Family::kIpv4, "1.0.0,1.0.1.0,AU", "'1.0.0' is not an IPv4 address"},
      {Family::kIpv4, ",1.0.1.0,AU", "'' is not an IPv4 address"},
      {Family::kIpv4, "1.0.0.0,host.example,AU", "'host.example' is not an IPv4 address"},
      {Family::kIpv4, "::1,::2,AU", "'::1' is not an IPv4 address (IPv6 ranges need --ipv6)"},
      {Family::kIpv4, "1.0.1.0,1.0.0.255,AU",
       "range is reversed: first address 1.0.1.0 is after last address 1.0.0.255"},
      {Family::kIpv4, "1.0.0.0,1.0.0.255,au", "'au' is not a country code"},
      {Family::kIpv4, "1.0.0.0,1.0.0.255,AUS", "'AUS' is not a country code"},
      {Family::kIpv4, "1.0.0.0,1.0.0.255,", "'' is not a country code"},
      {Family::kIpv4, "1.0.0.0,1.0.0.255,--", "'--' is not a country code"},
      {Family::kIpv6, "2001:db8::g,2001:db8::1,DE", "'2001:db8::g' is not an IPv6 address"},
      {Family::kIpv6, "2001:db8:::1,2001:db8::1,DE", "is not an IPv6 address"},
      {Family::kIpv6, "2001:db8::2,2001:db8::1,DE", "range is reversed"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // A good line, a blank line, then the bad one: the report must say line 3.
    const std::string good =
        c.family == Family::kIpv4 ? "9.0.0.0,9.0.0.255,SE\n" : "2a00::,2a00::ff,SE\n";
    const auto errors = ConversionErrors(dir, good + "\n" + c.line + "\n", c.family);
    ASSERT_EQ(errors.size(), 1u) << c.line << "\n" << Joined(errors);
    EXPECT_EQ(errors[0].rfind(dir.File("input.csv") + ":3: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
  }
}

TEST(MalformedLines, AllOfThemAreReportedAtOnce) {
  TempDir dir;
  const auto errors = ConversionErrors(dir, "x\n1.0.0.0,1.0.0.255,AU\ny\nz\n", Family::kIpv4);
  ASSERT_EQ(errors.size(), 3u) << Joined(errors);
  EXPECT_TRUE(AnyContains(errors, "input.csv:1: "));
  EXPECT_TRUE(AnyContains(errors, "input.csv:3: "));
  EXPECT_TRUE(AnyContains(errors, "input.csv:4: "));
}

TEST(MalformedLines, ManyAreCappedWithACount) {
  TempDir dir;
  std::string csv;
  for (int i = 0; i < 80; ++i) csv += "bad\n";
  const auto errors = ConversionErrors(dir, csv, Family::kIpv4);
  ASSERT_EQ(errors.size(), geoip_city_writer::ErrorList::kKept + 1);
  EXPECT_EQ(errors.back(), "... and 30 more errors");
}

TEST(LenientLayout, ByteOrderMarkSpacesCarriageReturnsAndBlankLinesAreAccepted) {
  for (const char *start : {"", "\xEF\xBB\xBF"}) {
    TempDir dir;
    const auto db = writer_test::WriteDatabase(
        dir, std::string(start) + " 1.0.0.0 , 1.0.0.255 ,AU\r\n\r\n\t\n2.0.0.0,2.0.0.255,CN\r\n",
        Family::kIpv4);
    auto gi = writer_test::OpenDatabase(db);
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.0.0"), "AU");
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), "2.0.0.9"), "CN");
  }
}

TEST(MalformedLines, AHeaderLineIsNamedAsSuchWithTheFormat) {
  for (const char *header : {"first,last,country_code", "\xEF\xBB\xBFip_start,ip_end,country",
                             "\"network\",\"country\""}) {
    TempDir dir;
    const auto errors =
        ConversionErrors(dir, std::string(header) + "\n1.0.0.0,1.0.0.255,AU\n", Family::kIpv4);
    ASSERT_EQ(errors.size(), 1u) << Joined(errors);
    EXPECT_EQ(errors[0].rfind(dir.File("input.csv") + ":1: this file has a header line (", 0), 0u)
        << errors[0];
    EXPECT_NE(errors[0].find("the format has none: one range per line as first,last,code, e.g. "
                             "1.0.0.0,1.0.0.255,AU"),
              std::string::npos)
        << errors[0];
  }
  // A word further down is a malformed line, not a header.
  TempDir dir;
  const auto errors =
      ConversionErrors(dir, "1.0.0.0,1.0.0.255,AU\nfirst,last,code\n", Family::kIpv4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(":2: 'first' is not an IPv4 address"), std::string::npos) << errors[0];
}

TEST(EmptyInput, RefusedUnlessAnEmptyDatabaseIsAskedFor) {
  struct Case {
    const char *csv;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"", "the input holds no range (an empty or truncated file?); --allow-empty"},
      {"\n \r\n", "the input holds no range"},
      {"1.0.0.0,1.0.0.255,XK\n", "all 1 ranges of the input have codes libGeoIP lacks"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    dir.Write("in.csv", c.csv);
    geoip_city_writer::ConversionOptions options;
    options.allow_unknown_codes = true;
    try {
      geoip_city_writer::ConvertFiles({dir.File("in.csv")}, dir.File("out.dat"), options);
      ADD_FAILURE() << "'" << c.csv << "' accepted";
    } catch (const ConversionError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(dir.EntryCount(), 1u);
    options.allow_empty = true;
    geoip_city_writer::ConvertFiles({dir.File("in.csv")}, dir.File("out.dat"), options);
    auto gi = writer_test::OpenDatabase(dir.File("out.dat"));
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.0.1"), std::nullopt);
  }
}

TEST(OverlappingRanges, ReportedWithBothLocations) {
  struct Case {
    const char *name;
    const char *csv;
    std::vector<std::string> messages;  // "@" stands for the input file
  };
  const std::vector<Case> cases = {
      {"duplicate line",
       "1.0.0.0,1.0.0.255,AU\n1.0.0.0,1.0.0.255,AU\n",
       {"@:2: range 1.0.0.0-1.0.0.255 overlaps range 1.0.0.0-1.0.0.255 at @:1"}},
      {"shared last address",
       "1.0.0.0,1.0.0.255,AU\n1.0.0.255,1.0.1.0,CN\n",
       {"@:2: range 1.0.0.255-1.0.1.0 overlaps range 1.0.0.0-1.0.0.255 at @:1"}},
      {"out of order",
       "1.0.1.0,1.0.1.255,CN\n9.0.0.0,9.0.0.0,SE\n1.0.0.0,1.0.1.0,AU\n",
       {"@:1: range 1.0.1.0-1.0.1.255 overlaps range 1.0.0.0-1.0.1.0 at @:3"}},
      {"two inside a wide one",
       "1.0.0.0,1.0.255.255,AU\n1.0.1.0,1.0.1.255,CN\n1.0.2.0,1.0.2.255,DE\n",
       {"@:2: range 1.0.1.0-1.0.1.255 overlaps range 1.0.0.0-1.0.255.255 at @:1",
        "@:3: range 1.0.2.0-1.0.2.255 overlaps range 1.0.0.0-1.0.255.255 at @:1"}},
      {"IPv4 and IPv4-mapped text for one address",
       "::ffff:1.2.3.4,::ffff:1.2.3.4,AU\n1.2.3.4,1.2.3.4,CN\n",
       {"@:2: range ::ffff:1.2.3.4-::ffff:1.2.3.4 overlaps range ::ffff:1.2.3.4-::ffff:1.2.3.4 at "
        "@:1"}},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const Family family =
        std::string(c.csv).find("::") == std::string::npos ? Family::kIpv4 : Family::kIpv6;
    std::vector<std::string> expected;
    for (std::string message : c.messages) {
      for (auto at = message.find('@'); at != std::string::npos; at = message.find('@')) {
        message.replace(at, 1, dir.File("input.csv"));
      }
      expected.push_back(message);
    }
    EXPECT_EQ(ConversionErrors(dir, c.csv, family), expected) << c.name;
  }
}

TEST(OverlappingRanges, AcrossInputFilesNameEachFile) {
  TempDir dir;
  const auto a = dir.Write("a.csv", "1.0.0.0,1.0.0.255,AU\n");
  const auto b = dir.Write("b.csv", "5.0.0.0,5.0.0.9,SE\n1.0.0.128,1.0.0.128,CN\n");
  auto table = geoip_city_writer::ReadRangeFiles({a, b}, Family::kIpv4);
  geoip_city_writer::ConversionSummary summary;
  try {
    geoip_city_writer::BuildDatabase(std::move(table), {}, summary);
    FAIL() << "overlap not found";
  } catch (const ConversionError &error) {
    ASSERT_EQ(error.Messages().size(), 1u);
    EXPECT_EQ(error.Messages()[0],
              b + ":2: range 1.0.0.128-1.0.0.128 overlaps range 1.0.0.0-1.0.0.255 at " + a + ":1");
  }
}

TEST(UnknownCountryCodes, RefusedWithCountsAndFirstLocation) {
  TempDir dir;
  const auto errors = ConversionErrors(
      dir, "1.0.0.0,1.0.0.255,XK\n2.0.0.0,2.0.0.0,AU\n3.0.0.0,3.0.0.0,XK\n4.0.0.0,4.0.0.0,QQ\n",
      Family::kIpv4);
  ASSERT_EQ(errors.size(), 1u) << Joined(errors);
  EXPECT_NE(errors[0].find("3 ranges have 2 country codes that libGeoIP's country table lacks"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("QQ (1 range, first at " + dir.File("input.csv") + ":4)"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("XK (2 ranges, first at " + dir.File("input.csv") + ":1)"),
            std::string::npos)
      << errors[0];
  EXPECT_NE(errors[0].find("--allow-unknown-codes leaves them out"), std::string::npos);
}

TEST(UnknownCountryCodes, AllowedTheyAreLeftOutWithAWarning) {
  TempDir dir;
  // The XK range sits between two AU ranges: leaving it out must not join them.
  dir.Write("in.csv", "0.0.0.0,0.255.255.255,AU\n1.0.0.0,1.0.0.255,XK\n1.0.1.0,1.0.1.255,AU\n");
  geoip_city_writer::ConversionOptions options;
  options.allow_unknown_codes = true;
  const auto summary =
      geoip_city_writer::ConvertFiles({dir.File("in.csv")}, dir.File("out.dat"), options);
  ASSERT_EQ(summary.warnings.size(), 1u);
  EXPECT_NE(summary.warnings[0].find("XK (1 range"), std::string::npos) << summary.warnings[0];
  EXPECT_NE(summary.warnings[0].find("left out (their addresses have no record)"),
            std::string::npos);
  auto gi = writer_test::OpenDatabase(dir.File("out.dat"));
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "0.255.255.255"), "AU");
  for (const char *address : {"1.0.0.0", "1.0.0.1", "1.0.0.255"}) {
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), address), std::nullopt) << address;
  }
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.1.0"), "AU");
}

TEST(CountryTable, AgreesWithGeoIPIdByCodeForEveryCode) {
  const geoip_city_writer::CountryTable table;
  for (unsigned id = 1; id < GeoIP_num_countries(); ++id) {
    const char *code = GeoIP_country_code[id];
    EXPECT_EQ(table.IdOf(code).value_or(0), GeoIP_id_by_code(code)) << code;
  }
  EXPECT_FALSE(table.IdOf("XK"));
  EXPECT_FALSE(table.IdOf("de"));
  EXPECT_FALSE(table.IdOf("--"));
  EXPECT_FALSE(table.IdOf("D"));
}

TEST(InputFiles, MissingFileIsReportedAndNothingWritten) {
  TempDir dir;
  try {
    geoip_city_writer::ConvertFiles({dir.File("absent.csv")}, dir.File("out.dat"), {});
    FAIL() << "missing input accepted";
  } catch (const ConversionError &error) {
    EXPECT_EQ(error.Messages().at(0), dir.File("absent.csv") + ": cannot open for reading");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.dat")));
}

}  // namespace
