// MaxMind DB input: fixtures made at build time by the maintained Perl writer, read by the
// real libmaxminddb; the databases written from them read back by the real libGeoIP.
#include "maxmind_db_input.h"

#include <GeoIP.h>
#include <gtest/gtest.h>
#include <maxminddb.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "writer_test_support.h"

#if !defined(MMDB_FIXTURE_DIR) || !defined(FIXTURE_FROM_MMDB_DB)
#error "MMDB_FIXTURE_DIR and FIXTURE_FROM_MMDB_DB must name the generated fixtures"
#endif

namespace {

using writer_test::RangesOf;

using geoip_city_writer::ConversionError;
using geoip_city_writer::Family;
using writer_test::TempDir;

std::string Fixture(const std::string &name) { return std::string(MMDB_FIXTURE_DIR) + "/" + name; }

std::string Convert(const TempDir &dir, const std::string &input, Family family,
                    const std::string &name) {
  geoip_city_writer::ConversionOptions options;
  options.family = family;
  options.allow_unknown_codes = true;
  geoip_city_writer::ConvertFiles({input}, dir.File(name), options);
  return dir.File(name);
}

// The code libmaxminddb's own lookup gives for an address text (nothing without data).
std::optional<std::string> MaxMindLookup(const std::string &file, const std::string &address) {
  MMDB_s db{};
  if (MMDB_open(file.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) return "(cannot open)";
  int gai_error = 0;
  int error = 0;
  MMDB_lookup_result_s result = MMDB_lookup_string(&db, address.c_str(), &gai_error, &error);
  std::optional<std::string> code;
  if (gai_error == 0 && error == MMDB_SUCCESS && result.found_entry) {
    code = geoip_city_writer::MaxMindCountryCode(result.entry);
  }
  MMDB_close(&db);
  return code;
}

// Every leaf comes out as a range with exactly its addresses and code; neighbouring leaves
// of one code (the two German /17 city blocks) are one range; the IPv4 part of an IPv6 tree
// appears once although the tree aliases it at ::ffff:0:0/96, 2002::/16 and 2001::/32.
TEST(MaxMindDbInput, RangesAndCodesComeOutExactly) {
  struct Case {
    const char *file;
    Family family;
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {"vendor-ipv6.mmdb",
       Family::kIpv4,
       {"1.0.0.0-1.0.0.255 AU", "1.0.1.0-1.0.1.255 CN", "1.0.2.0-1.0.3.255 JP",
        "5.10.0.0-5.10.255.255 DE", "77.247.250.0-77.247.250.255 --",
        "81.2.69.142-81.2.69.143 GB"}},
      {"derived-ipv4.mmdb",
       Family::kIpv4,
       {"1.0.0.0-1.0.0.255 AU", "1.0.1.0-1.0.3.255 CN", "8.8.8.0-8.8.8.255 US",
        "81.2.69.142-81.2.69.143 GB", "255.255.255.0-255.255.255.255 JP"}},
      // ::/96 first; ::ffff:0:0/96 only where ::/96 has no data.
      {"derived-ipv6.mmdb",
       Family::kIpv4,
       {"1.0.0.0-1.0.0.255 AU", "1.0.1.0-1.0.1.255 NZ", "9.9.9.0-9.9.9.255 CH"}},
      {"derived-ipv6.mmdb",
       Family::kIpv6,
       {"::1.0.0.0-::1.0.0.255 AU", "::ffff:1.0.0.0-::ffff:1.0.1.255 NZ",
        "::ffff:9.9.9.0-::ffff:9.9.9.255 CH",
        "2001:db8::-2001:db8:7fff:ffff:ffff:ffff:ffff:ffff NL",
        "2001:db8:8000::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff SE"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RangesOf(Fixture(c.file), c.family), c.ranges) << c.file;
  }
}

TEST(MaxMindDbInput, Ipv6OutputTakesTheWholeTreeWithEachAliasOnce) {
  const auto ranges = RangesOf(Fixture("vendor-ipv6.mmdb"), Family::kIpv6);
  // The AU block at each place the tree has it, each once.
  for (const char *range : {"::1.0.0.0-::1.0.0.255 AU", "::ffff:1.0.0.0-::ffff:1.0.0.255 AU",
                            "2002:100::-2002:100:ff:ffff:ffff:ffff:ffff:ffff AU",
                            "2001:0:100::-2001:0:100:ff:ffff:ffff:ffff:ffff AU"}) {
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), range), 1) << range;
  }
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(),
                       "2001:218::-2001:218:ffff:ffff:ffff:ffff:ffff:ffff JP"),
            1);
  // The tree really aliases: libmaxminddb answers the mapped and 6to4 spellings.
  EXPECT_EQ(MaxMindLookup(Fixture("vendor-ipv6.mmdb"), "::ffff:1.0.0.1"), "AU");
  EXPECT_EQ(MaxMindLookup(Fixture("vendor-ipv6.mmdb"), "2002:100:1::"), "AU");
}

// Written databases, read back by libGeoIP, answer what libmaxminddb answers for the file
// (codes libGeoIP lacks and records without a code give no record).
TEST(MaxMindDbInput, WrittenDatabasesAnswerAsTheFile) {
  struct Case {
    const char *file;
    Family family;
    const char *address;
    std::optional<std::string> country;
    const char *maxmind_address = nullptr;  // how libmaxminddb is asked, when not as `address`
  };
  const std::vector<Case> cases = {
      {"vendor-ipv6.mmdb", Family::kIpv4, "1.0.0.0", "AU"},
      {"vendor-ipv6.mmdb", Family::kIpv4, "1.0.1.255", "CN"},  // registered_country only
      {"vendor-ipv6.mmdb", Family::kIpv4, "1.0.2.7", "JP"},  // country.iso_code beats country_code
      {"vendor-ipv6.mmdb", Family::kIpv4, "1.0.4.0", std::nullopt},
      {"vendor-ipv6.mmdb", Family::kIpv4, "5.10.200.1", "DE"},
      {"vendor-ipv6.mmdb", Family::kIpv4, "10.1.2.3", std::nullopt},      // continent only
      {"vendor-ipv6.mmdb", Family::kIpv4, "77.247.250.1", std::nullopt},  // XK, left out
      {"vendor-ipv6.mmdb", Family::kIpv4, "81.2.69.141", std::nullopt},
      {"vendor-ipv6.mmdb", Family::kIpv4, "81.2.69.142", "GB"},
      {"vendor-ipv6.mmdb", Family::kIpv4, "81.2.69.144", std::nullopt},
      {"vendor-ipv6.mmdb", Family::kIpv6, "2001:218::1", "JP"},
      {"vendor-ipv6.mmdb", Family::kIpv6, "2001:219::", std::nullopt},
      {"vendor-ipv6.mmdb", Family::kIpv6,
       "2a02:cf47:ffff::", "SE"},  // country_code beats registered_country
      {"vendor-ipv6.mmdb", Family::kIpv6, "2a02:cf48::", std::nullopt},
      {"vendor-ipv6.mmdb", Family::kIpv6, "::ffff:81.2.69.143", "GB"},
      {"vendor-ipv6.mmdb", Family::kIpv6, "2002:5102:458e::", "GB"},
      {"derived-ipv4.mmdb", Family::kIpv4, "255.255.255.255", "JP"},
      {"derived-ipv4.mmdb", Family::kIpv4, "8.8.9.0", std::nullopt},
      {"derived-ipv6.mmdb", Family::kIpv4, "1.0.0.255", "AU"},
      // libmaxminddb looks IPv4 texts up in ::/96 only; the mapped data fills that gap.
      {"derived-ipv6.mmdb", Family::kIpv4, "1.0.1.0", "NZ", "::ffff:1.0.1.0"},
      {"derived-ipv6.mmdb", Family::kIpv4, "9.9.9.9", "CH", "::ffff:9.9.9.9"},
      {"derived-ipv6.mmdb", Family::kIpv6, "2001:db8:7fff::", "NL"},
      {"derived-ipv6.mmdb", Family::kIpv6, "2001:db8:8000::", "SE"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    const std::string name =
        std::string(c.file) + (c.family == Family::kIpv4 ? ".v4.dat" : ".v6.dat");
    const std::string db = Convert(dir, Fixture(c.file), c.family, name);
    auto gi = writer_test::OpenDatabase(db);
    ASSERT_TRUE(gi) << db;
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), c.address), c.country)
        << c.file << " " << c.address;
    // libmaxminddb's answer, through the same rule, agrees (unknown codes aside).
    auto expected =
        MaxMindLookup(Fixture(c.file), c.maxmind_address ? c.maxmind_address : c.address);
    if (expected && !geoip_city_writer::CountryTable().IdOf(*expected)) expected.reset();
    EXPECT_EQ(expected, c.country) << c.file << " " << c.address << " in libmaxminddb";
  }
}

TEST(MaxMindDbInput, InputKindIsToldByContentNotByName) {
  TempDir dir;
  const std::string mmdb_named_csv =
      dir.Write("ranges.csv", writer_test::ReadFile(Fixture("derived-ipv4.mmdb")));
  const std::string csv_named_mmdb = dir.Write("ranges.mmdb", "1.0.0.0,1.0.0.255,AU\n");
  EXPECT_TRUE(geoip_city_writer::IsMaxMindDb(mmdb_named_csv));
  EXPECT_FALSE(geoip_city_writer::IsMaxMindDb(csv_named_mmdb));
  EXPECT_EQ(RangesOf(mmdb_named_csv, Family::kIpv4).size(), 5u);
  EXPECT_EQ(RangesOf(csv_named_mmdb, Family::kIpv4),
            std::vector<std::string>{"1.0.0.0-1.0.0.255 AU"});
}

TEST(MaxMindDbInput, BuildTimeDatabaseFromAMaxMindDb) {
  auto gi = writer_test::OpenDatabase(FIXTURE_FROM_MMDB_DB);
  ASSERT_TRUE(gi);
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "8.8.8.8"), "US");
}

TEST(MaxMindDbInput, BadFilesAreReportedAndNothingWritten) {
  struct Case {
    std::string input;
    Family family;
    const char *message;
  };
  TempDir dir;
  const std::string truncated = dir.Write(
      "truncated.mmdb", writer_test::ReadFile(Fixture("derived-ipv4.mmdb")).substr(0, 300) +
                            "\xAB\xCD\xEFMaxMind.com");
  const std::vector<Case> cases = {
      {Fixture("derived-ipv4.mmdb"), Family::kIpv6,
       "an IPv4-only MaxMind DB (ip_version 4) holds no IPv6 data; convert it with --ipv4"},
      {Fixture("bad-code.mmdb"), Family::kIpv4,
       "bad-code.mmdb: network 2.0.0.0-2.0.0.255: 'usa' is not a country code"},
      {truncated, Family::kIpv4, "truncated.mmdb: libmaxminddb cannot open it"},
  };
  for (const auto &c : cases) {
    geoip_city_writer::ConversionOptions options;
    options.family = c.family;
    try {
      geoip_city_writer::ConvertFiles({c.input}, dir.File("out.dat"), options);
      ADD_FAILURE() << c.input << " accepted";
    } catch (const ConversionError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(dir.EntryCount(), 1u) << c.input;
  }
}

}  // namespace
