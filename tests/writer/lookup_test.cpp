// Databases written by the writer, read back with the real libGeoIP as the plugin reads
// them: GeoIP_open(GEOIP_STANDARD), then GeoIP_record_by_name / GeoIP_record_by_name_v6.
#include <GeoIPCity.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "writer_test_support.h"

namespace {

using geoip_city_writer::Family;
using writer_test::OpenDatabase;
using writer_test::RecordCountry;
using writer_test::TempDir;

struct Expectation {
  const char *address;
  std::optional<std::string> country;  // nothing: libGeoIP must find no record
};

void ExpectCountries(const std::string &database, const std::vector<Expectation> &table) {
  auto gi = OpenDatabase(database);
  ASSERT_TRUE(gi) << "libGeoIP cannot open " << database;
  for (const auto &row : table) {
    EXPECT_EQ(RecordCountry(gi.get(), row.address), row.country) << "address " << row.address;
  }
}

TEST(Ipv4Lookup, RangeEdgesAndAddressesJustOutside) {
  TempDir dir;
  const std::string db =
      writer_test::WriteDatabase(dir,
                                 "1.0.0.0,1.0.0.255,AU\n"
                                 "1.0.1.3,1.0.2.200,CN\n"               // not CIDR-aligned
                                 "10.0.0.7,10.0.0.7,DE\n"               // one address
                                 "200.1.2.3,200.9.8.7,US\n"             // US records are longer
                                 "255.255.255.0,255.255.255.255,JP\n",  // end of the space
                                 Family::kIpv4);
  ExpectCountries(db, {
                          {"0.255.255.255", std::nullopt},
                          {"1.0.0.0", "AU"},
                          {"1.0.0.255", "AU"},
                          {"1.0.1.2", std::nullopt},
                          {"1.0.1.3", "CN"},
                          {"1.0.1.255", "CN"},
                          {"1.0.2.200", "CN"},
                          {"1.0.2.201", std::nullopt},
                          {"10.0.0.6", std::nullopt},
                          {"10.0.0.7", "DE"},
                          {"10.0.0.8", std::nullopt},
                          {"200.1.2.2", std::nullopt},
                          {"200.1.2.3", "US"},
                          {"200.5.0.0", "US"},
                          {"200.9.8.7", "US"},
                          {"200.9.8.8", std::nullopt},
                          {"255.255.254.255", std::nullopt},
                          {"255.255.255.0", "JP"},
                          {"255.255.255.255", "JP"},
                      });
}

TEST(Ipv4Lookup, WholeAddressSpaceIsOneLeaf) {
  TempDir dir;
  geoip_city_writer::ConversionSummary summary;
  const std::string db =
      writer_test::WriteDatabase(dir, "0.0.0.0,255.255.255.255,FR\n", Family::kIpv4);
  ExpectCountries(
      db, {{"0.0.0.1", "FR"}, {"127.0.0.1", "FR"}, {"128.0.0.0", "FR"}, {"255.255.255.255", "FR"}});
  auto gi = OpenDatabase(db);
  GeoIPRecord *zero = GeoIP_record_by_ipnum(gi.get(), 0);
  ASSERT_NE(zero, nullptr);
  EXPECT_STREQ(zero->country_code, "FR");
  GeoIPRecord_delete(zero);

  auto table = geoip_city_writer::ReadRangeFiles({dir.File("input.csv")}, Family::kIpv4);
  const auto image = geoip_city_writer::BuildDatabase(std::move(table), {}, summary);
  EXPECT_EQ(image.tree.nodes.size(), 1u);
}

TEST(Ipv4Lookup, EmptyInputGivesADatabaseWithoutRecordsWhenAskedFor) {
  TempDir dir;
  dir.Write("empty.csv", "\n\n");
  geoip_city_writer::ConversionOptions options;
  options.allow_empty = true;
  geoip_city_writer::ConvertFiles({dir.File("empty.csv")}, dir.File("city.dat"), options);
  ExpectCountries(dir.File("city.dat"),
                  {{"1.2.3.4", std::nullopt}, {"255.255.255.255", std::nullopt}});
}

TEST(Ipv4Lookup, SpecialCodesOfTheCountryTableAreWritten) {
  TempDir dir;
  const std::string db = writer_test::WriteDatabase(
      dir,
      "1.0.0.0,1.0.0.255,A1\n1.0.1.0,1.0.1.255,EU\n1.0.2.0,1.0.2.255,AP\n1.0.3.0,1.0.3.255,O1\n",
      Family::kIpv4);
  ExpectCountries(db, {{"1.0.0.1", "A1"}, {"1.0.1.1", "EU"}, {"1.0.2.1", "AP"}, {"1.0.3.1", "O1"}});
}

// The tree has a node only where a block of addresses holds a range boundary, so a /24
// costs one node per level above it and splitting a range into adjacent pieces of the
// same country changes nothing in the file.
TEST(TreeShape, NoNodePerAddress) {
  TempDir dir;
  geoip_city_writer::ConversionSummary summary;
  dir.Write("block.csv", "1.0.0.0,1.0.0.255,AU\n");
  auto image = geoip_city_writer::BuildDatabase(
      geoip_city_writer::ReadRangeFiles({dir.File("block.csv")}, Family::kIpv4), {}, summary);
  EXPECT_EQ(image.tree.nodes.size(), 24u);
}

TEST(TreeShape, AdjacentRangesOfOneCountryAreFolded) {
  struct Case {
    const char *name;
    const char *split;
    const char *whole;
  };
  const std::vector<Case> cases = {
      {"aligned halves", "1.0.0.0,1.0.0.127,AU\n1.0.0.128,1.0.0.255,AU\n",
       "1.0.0.0,1.0.0.255,AU\n"},
      {"unaligned pieces, unordered", "1.0.0.100,1.0.3.255,AU\n1.0.0.0,1.0.0.99,AU\n",
       "1.0.0.0,1.0.3.255,AU\n"},
      {"many single addresses",
       "9.9.9.1,9.9.9.1,SE\n9.9.9.2,9.9.9.2,SE\n9.9.9.3,9.9.9.3,SE\n9.9.9.0,9.9.9.0,SE\n",
       "9.9.9.0,9.9.9.3,SE\n"},
  };
  for (const auto &c : cases) {
    TempDir split_dir;
    TempDir whole_dir;
    const auto split =
        writer_test::ReadFile(writer_test::WriteDatabase(split_dir, c.split, Family::kIpv4));
    const auto whole =
        writer_test::ReadFile(writer_test::WriteDatabase(whole_dir, c.whole, Family::kIpv4));
    EXPECT_EQ(split, whole) << c.name;
  }
}

TEST(TreeShape, OneSharedRecordPerCountry) {
  TempDir dir;
  geoip_city_writer::ConversionSummary summary;
  dir.Write("in.csv",
            "1.0.0.0,1.0.0.255,AU\n2.0.0.0,2.0.0.9,CN\n3.0.0.0,3.0.0.0,AU\n4.0.0.0,4.0.0.5,CN\n");
  auto image = geoip_city_writer::BuildDatabase(
      geoip_city_writer::ReadRangeFiles({dir.File("in.csv")}, Family::kIpv4), {}, summary);
  EXPECT_EQ(summary.countries, 2u);
  // padding byte + two records of country id, three empty texts and two coordinates
  EXPECT_EQ(image.data.bytes.size(), 1u + 2u * 10u);
}

TEST(Ipv6Lookup, RangeEdgesMappedAddressesAndTheEndOfTheSpace) {
  TempDir dir;
  const std::string db =
      writer_test::WriteDatabase(dir,
                                 "2001:db8::,2001:db8::ffff,JP\n"
                                 "2400:cb00::1,2400:cb00::1,US\n"
                                 "2a00::,2a00:ffff:ffff:ffff:ffff:ffff:ffff:ffff,DE\n"
                                 "::ffff:1.2.3.0,::ffff:1.2.3.255,AU\n"
                                 "5.6.7.8,5.6.7.9,NL\n"  // IPv4 text: ::ffff:5.6.7.8
                                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00,"
                                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,FR\n",
                                 Family::kIpv6);
  ExpectCountries(db, {
                          {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", std::nullopt},
                          {"2001:db8::", "JP"},
                          {"2001:db8::ffff", "JP"},
                          {"2001:db8::1:0", std::nullopt},
                          {"2400:cb00::", std::nullopt},
                          {"2400:cb00::1", "US"},
                          {"2400:cb00::2", std::nullopt},
                          {"29ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", std::nullopt},
                          {"2a00::", "DE"},
                          {"2a00:1234::5", "DE"},
                          {"2a00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "DE"},
                          {"2a01::", std::nullopt},
                          {"::ffff:1.2.2.255", std::nullopt},
                          {"::ffff:1.2.3.4", "AU"},
                          {"::ffff:5.6.7.8", "NL"},
                          {"::ffff:5.6.7.9", "NL"},
                          {"::ffff:5.6.7.10", std::nullopt},
                          {"::1", std::nullopt},
                          {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:feff", std::nullopt},
                          {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "FR"},
                      });
}

TEST(DatabaseHeader, EditionAndInfoAsLibGeoIPReadsThem) {
  struct Case {
    Family family;
    const char *csv;
    unsigned char edition;
  };
  const std::vector<Case> cases = {
      {Family::kIpv4, "1.0.0.0,1.0.0.255,AU\n", GEOIP_CITY_EDITION_REV1},
      {Family::kIpv6, "2a00::,2a00::ff,DE\n", GEOIP_CITY_EDITION_REV1_V6},
  };
  for (const auto &c : cases) {
    TempDir dir;
    auto gi = OpenDatabase(writer_test::WriteDatabase(dir, c.csv, c.family));
    ASSERT_TRUE(gi);
    EXPECT_EQ(GeoIP_database_edition(gi.get()), c.edition);
    char *info = GeoIP_database_info(gi.get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info), geoip_city_writer::DefaultInfoText());
    free(info);
  }
}

TEST(DatabaseHeader, GivenInfoTextIsWhatLibGeoIPReports) {
  TempDir dir;
  dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  geoip_city_writer::ConversionOptions options;
  options.info = "test data 2024";
  geoip_city_writer::ConvertFiles({dir.File("in.csv")}, dir.File("out.dat"), options);
  auto gi = OpenDatabase(dir.File("out.dat"));
  char *info = GeoIP_database_info(gi.get());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "test data 2024");
  free(info);
}

}  // namespace
