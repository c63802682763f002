// Legacy GeoIP Country databases as the writer's input: files of the tests' own Country
// writer (legacy_country_file.*) and, where Debian's geoip-database is installed, its
// GeoIP.dat and GeoIPv6.dat, each compared through the real libGeoIP with the City
// database written from it.
#include "legacy_country_input.h"

#include <GeoIP.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "legacy_country_file.h"
#include "writer_test_support.h"

namespace {

using geoip_city_writer::ConversionError;
using geoip_city_writer::Family;
using writer_test::LegacyLeaf;
using writer_test::TempDir;

// The one run of eight digits, 20191224, is the date the tests expect back; the shorter runs 106,
// 1 and 2019 must not be taken for one.
constexpr const char *kMaxMindInfo =
    "GEO-106FREE 20191224 Build 1 Copyright (c) 2019 MaxMind Inc All Rights Reserved";

// The country libGeoIP gives for `address` in a Country database, or nothing.
std::optional<std::string> CountryEditionCode(GeoIP *gi, const std::string &address,
                                              Family family) {
  const char *code = family == Family::kIpv4 ? GeoIP_country_code_by_addr(gi, address.c_str())
                                             : GeoIP_country_code_by_addr_v6(gi, address.c_str());
  // Tested before the conversion, because building a std::string from a null pointer is undefined.
  if (code == nullptr) return std::nullopt;
  return std::string(code);
}

// Gives both sides of a comparison a printable form; no country code reads "(none)", so a missing
// country equals only another missing one.
std::string Shown(const std::optional<std::string> &code) { return code.value_or("(none)"); }

// The output name depends on the family alone, so a test may convert each family once per
// directory if it still needs the earlier result.
std::string ConvertedCity(const TempDir &dir, const std::string &input, Family family) {
  geoip_city_writer::ConversionOptions options;
  options.family = family;
  const std::string output = dir.File(family == Family::kIpv4 ? "city4.dat" : "city6.dat");
  geoip_city_writer::ConvertFiles({input}, output, options);
  return output;
}

// Both databases are held against the same expected country, not just against each other, so a
// mistake in the Country file made here cannot hide behind a City database that repeats it.
TEST(LegacyCountryInputTest, CountryFilesGiveCityRecordsOfTheirCountries) {
  const TempDir dir;
  struct Case {
    Family family;
    const char *csv;
    std::vector<std::string> ranges;  // as the writer reads the Country file
    // address, then its country ("" for none) in both databases
    std::vector<std::pair<const char *, const char *>> lookups;
  };
  // clang-format off
  const Case cases[] = {
      {Family::kIpv4,
       "1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.3.255,CN\n81.2.69.0,81.2.69.255,GB\n"
       "81.2.70.0,81.2.70.127,GB\n89.160.20.112,89.160.20.127,SE\n",
       {"1.0.0.0-1.0.0.255 AU", "1.0.1.0-1.0.3.255 CN", "81.2.69.0-81.2.70.127 GB",
        "89.160.20.112-89.160.20.127 SE"},
       {{"1.0.0.0", "AU"}, {"1.0.0.255", "AU"}, {"1.0.2.7", "CN"}, {"1.0.4.0", ""},
        {"81.2.69.142", "GB"}, {"81.2.70.127", "GB"}, {"81.2.70.128", ""},
        {"89.160.20.111", ""}, {"89.160.20.112", "SE"}, {"0.0.0.0", ""},
        {"255.255.255.255", ""}}},
      {Family::kIpv6,
       "2001:218::,2001:218:ffff:ffff:ffff:ffff:ffff:ffff,JP\n"
       "::81.2.69.0,::81.2.69.255,GB\n::ffff:81.2.69.0,::ffff:81.2.69.255,GB\n"
       "2a00:1450::,2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff,DE\n",
       {"::81.2.69.0-::81.2.69.255 GB", "::ffff:81.2.69.0-::ffff:81.2.69.255 GB",
        "2001:218::-2001:218:ffff:ffff:ffff:ffff:ffff:ffff JP",
        "2a00:1450::-2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff DE"},
       {{"2001:218::1", "JP"}, {"2001:219::", ""}, {"::81.2.69.142", "GB"},
        {"::ffff:81.2.69.142", "GB"}, {"2a00:1450:4001::1", "DE"}, {"::1", ""},
        {"ffff::", ""}}},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.family == Family::kIpv4 ? "IPv4" : "IPv6");
    const std::string country =
        writer_test::WriteLegacyCountryFile(dir, "GeoIP.dat", c.csv, c.family, kMaxMindInfo);
    // The IPv6 case uses the name GeoIP.dat too, so the edition has to come from the content: 1 is
    // the IPv4 Country edition, 12 the IPv6 one.
    EXPECT_EQ(geoip_city_writer::LegacyEditionOf(country), c.family == Family::kIpv4 ? 1 : 12);
    EXPECT_EQ(writer_test::RangesOf(country, c.family), c.ranges);
    const std::string city = ConvertedCity(dir, country, c.family);
    const auto country_db = writer_test::OpenDatabase(country);
    const auto city_db = writer_test::OpenDatabase(city);
    // A fatal check, since the lookups below need both handles.
    ASSERT_TRUE(country_db && city_db);
    for (const auto &[address, expected] : c.lookups) {
      SCOPED_TRACE(address);
      // An empty text starts with its terminating zero, so *expected is false and no country is
      // wanted.
      const auto want = *expected ? std::optional<std::string>(expected) : std::nullopt;
      EXPECT_EQ(Shown(CountryEditionCode(country_db.get(), address, c.family)), Shown(want));
      EXPECT_EQ(Shown(writer_test::RecordCountry(city_db.get(), address)), Shown(want));
    }
    const auto info = geoip_city_writer::ReadLegacyInfo(country);
    EXPECT_EQ(info.info, kMaxMindInfo);
    EXPECT_EQ(info.dated, 1577145600);  // 2019-12-24T00:00:00Z
  }
}

TEST(LegacyCountryInputTest, DateOfTheInfoText) {
  struct Case {
    const char *info;
    std::int64_t dated;
  };
  // Dates are seconds since 1970 at midnight UTC, so 2026-07-04, day 20638, gives 20638 * 86400 =
  // 1783123200; -1 means no date was found. A real calendar day is not enough: 19891224 is one,
  // yet the test expects it to be passed over for 20191224.
  const Case cases[] = {
      {kMaxMindInfo, 1577145600},
      {"GEO-106FREE 20260704 Build", 1783123200},
      {"GEO-106FREE 20190231 Build 1", -1},            // no such day
      {"GEO-106FREE 201912245 Build 1", -1},           // nine digits
      {"build 12 of 19891224, 20191224", 1577145600},  // the first valid date counts
      {"", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(geoip_city_writer::DateOfLegacyInfo(c.info), c.dated) << c.info;
  }
}

// Every crafted shape fails with its reason, at once: the walk is bounded by the file's
// size, its depth by the address width, and its records by the file's nodes.
TEST(LegacyCountryInputTest, RefusesCraftedTreesAndOtherEditionsWithTheirReason) {
  const TempDir dir;
  using writer_test::LegacyNode;
  const std::uint32_t au = LegacyLeaf("AU");
  std::vector<LegacyNode> deep;  // only the left records go deeper: 33 levels
  // Nodes 0 to 31 use up the 32 bits of an IPv4 address, so the left record of node 31, pointing
  // at node 32, is already too deep. With leaves on the right each node is reached by one path,
  // which keeps the walk under its step bound and lets the depth check be the one that fails.
  for (std::uint32_t i = 0; i < 33; ++i) deep.push_back({i + 1, au});
  deep.push_back({au, au});
  const std::string city = writer_test::WriteDatabase(dir, "1.0.0.0,1.0.0.255,AU\n", Family::kIpv4);
  struct Case {
    const char *what;
    std::string file;
    Family family;
    const char *message;
  };
  // At 4 steps per node the chain of 40 gets 160 steps, far below its 2^40 paths. The root that
  // points at itself gets 4, so the step bound stops it long before level 32. The edition byte 113
  // is reported as 8 because libGeoIP takes 105 off edition bytes from 106 up.
  const Case cases[] = {
      {"2^40 paths through 40 nodes",
       writer_test::LegacyCountryBytes(writer_test::LegacyChain(40, "AU"), Family::kIpv6, ""),
       Family::kIpv6, "the search tree's walk exceeds its bound of 4 steps per node"},
      {"a record back at the root", writer_test::LegacyCountryBytes({{0, au}}, Family::kIpv4, ""),
       Family::kIpv4, "the search tree's walk exceeds its bound"},
      {"deeper than 32 levels", writer_test::LegacyCountryBytes(deep, Family::kIpv4, ""),
       Family::kIpv4, "the search tree is deeper than the address width (32 bits)"},
      {"a record past the nodes", writer_test::LegacyCountryBytes({{au, 9}}, Family::kIpv4, ""),
       Family::kIpv4, "a record points at node 9, but the file holds 1 nodes"},
      {"the IPv4 edition for IPv6 output",
       writer_test::LegacyCountryBytes({{au, au}}, Family::kIpv4, ""), Family::kIpv6,
       "a legacy IPv4 Country database (edition 1) holds no IPv6 data; convert it with --ipv4"},
      {"a City database", writer_test::ReadFile(city), Family::kIpv4,
       "a legacy GeoIP database of edition 2; the writer reads the Country editions only"},
      {"an old edition number", writer_test::LegacyCountryBytes({{au, au}}, Family::kIpv4, "", 113),
       Family::kIpv4, "edition 8;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.Write("input.dat", c.file);
    try {
      geoip_city_writer::ReadRangeFiles({input}, c.family);
      // Reached only if the file was accepted; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "read";
    } catch (const ConversionError &error) {
      // The message has to name the input file as well as the reason.
      EXPECT_NE(std::string(error.what()).find(input + ": "), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Debian's own files, where geoip-database is installed: the City databases written from
// them give, through libGeoIP, the country the Country files give, for known addresses and
// random ones.
TEST(LegacyCountryInputTest, DebianCountryFilesAndTheirCityDatabasesAgree) {
  const std::string debian[] = {"/usr/share/GeoIP/GeoIP.dat", "/usr/share/GeoIP/GeoIPv6.dat"};
  // Both files are looked for before any work, so if either is missing the whole test is skipped.
  struct stat info {};
  for (const std::string &path : debian) {
    if (stat(path.c_str(), &info) != 0)
      GTEST_SKIP() << path << " is missing (Debian package geoip-database)";
  }
  const TempDir dir;
  // The fixed seed gives the same addresses in each run, so a disagreement can be repeated. Both
  // families draw from this one generator, so changing the number of IPv4 draws changes the IPv6
  // addresses too.
  std::mt19937_64 random(20191224);
  for (int i = 0; i < 2; ++i) {
    const Family family = i == 0 ? Family::kIpv4 : Family::kIpv6;
    SCOPED_TRACE(debian[i]);
    const std::string city = ConvertedCity(dir, debian[i], family);
    const auto country_db = writer_test::OpenDatabase(debian[i]);
    const auto city_db = writer_test::OpenDatabase(city);
    ASSERT_TRUE(country_db && city_db);
    std::vector<std::string> addresses;
    if (family == Family::kIpv4) {
      addresses = {"81.2.69.142", "8.8.8.8", "89.160.20.112", "2.125.160.216"};
      // A known answer shows that the Country lookup itself works before its answers serve as the
      // reference.
      EXPECT_EQ(Shown(CountryEditionCode(country_db.get(), "81.2.69.142", family)), "GB");
      for (int n = 0; n < 20000; ++n) {
        addresses.push_back(geoip_city_writer::FormatAddress(random() & 0xFFFFFFFFu, family));
      }
    } else {
      addresses = {"::81.2.69.142", "::ffff:81.2.69.142", "2001:4860:4860::8888",
                   "2a00:1450:4001::1"};
      EXPECT_EQ(Shown(CountryEditionCode(country_db.get(), "2a00:1450:4001::1", family)), "DE");
      for (int n = 0; n < 20000; ++n) {
        // Global unicast space (2000::/3, Teredo's 2001::/32 left out: libGeoIP rewrites
        // it), and IPv4 space as the file holds it (::a.b.c.d, ::ffff:a.b.c.d).
        const geoip_city_writer::Address low = random();
        const geoip_city_writer::Address high = random();
        geoip_city_writer::Address address = high << 64 | low;
        // Of each four turns one gives ::a.b.c.d, one ::ffff:a.b.c.d and two global unicast space,
        // because purely random 128-bit addresses would almost never hit the two small IPv4
        // blocks.
        if (n % 4 == 0) {
          address = low & 0xFFFFFFFFu;
        } else if (n % 4 == 1) {
          address = geoip_city_writer::Address{0xFFFFu} << 32 | (low & 0xFFFFFFFFu);
        } else {
          // The shift clears the top three bits and bit 125 then makes them 001: all zeros become
          // 2000::, all ones 3fff:ffff: and so on.
          address = (address >> 3) | geoip_city_writer::Address{1} << 125;
          // The top 32 bits 2001:0000 are Teredo's. A skipped address is not replaced, so the list
          // can be shorter than 20004 and the checks below use its real size.
          if ((address >> 96) == 0x20010000u) continue;
        }
        addresses.push_back(geoip_city_writer::FormatAddress(address, family));
      }
    }
    std::size_t with_country = 0;
    std::size_t disagree = 0;
    for (const std::string &address : addresses) {
      const auto want = CountryEditionCode(country_db.get(), address, family);
      const auto got = writer_test::RecordCountry(city_db.get(), address);
      with_country += want ? 1 : 0;
      // The count goes up only when the answers differ, and only the first five are printed: with
      // seven disagreements five are listed and the check below reports 7.
      if (want != got && disagree++ < 5) {
        ADD_FAILURE() << address << ": Country " << Shown(want) << ", City " << Shown(got);
      }
    }
    EXPECT_EQ(disagree, 0u) << "of " << addresses.size();
    // Two missing countries also count as agreement, so this keeps the test from passing on empty
    // answers: of 20004 IPv4 addresses more than 5001 must have a country.
    EXPECT_GT(with_country, addresses.size() / 4);
  }
}

}  // namespace
