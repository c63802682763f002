// Databases generated at build time by add_geoip_city_database(), as the plugin's tests
// use them: the files exist, have the right edition, and give the CSV's countries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "writer_test_support.h"

#if !defined(FIXTURE_IPV4_DB) || !defined(FIXTURE_IPV6_DB)
#error "FIXTURE_IPV4_DB and FIXTURE_IPV6_DB must name the generated databases"
#endif

namespace {

TEST(BuildTimeFixture, GeneratedDatabasesGiveTheirCsvCountries) {
  struct Case {
    const char *database;
    unsigned char edition;
    const char *address;
    std::optional<std::string> country;
  };
  const std::vector<Case> cases = {
      {FIXTURE_IPV4_DB, GEOIP_CITY_EDITION_REV1, "1.0.0.0", "AU"},
      {FIXTURE_IPV4_DB, GEOIP_CITY_EDITION_REV1, "81.2.69.143", "GB"},
      {FIXTURE_IPV4_DB, GEOIP_CITY_EDITION_REV1, "81.2.69.144", std::nullopt},
      {FIXTURE_IPV4_DB, GEOIP_CITY_EDITION_REV1, "216.160.83.60", "US"},
      {FIXTURE_IPV6_DB, GEOIP_CITY_EDITION_REV1_V6, "2001:218::1", "JP"},
      {FIXTURE_IPV6_DB, GEOIP_CITY_EDITION_REV1_V6, "2a02:d3ff::1", "UA"},
      {FIXTURE_IPV6_DB, GEOIP_CITY_EDITION_REV1_V6, "2a02:d400::", std::nullopt},
  };
  for (const auto &c : cases) {
    auto gi = writer_test::OpenDatabase(c.database);
    ASSERT_TRUE(gi) << c.database;
    EXPECT_EQ(GeoIP_database_edition(gi.get()), c.edition) << c.database;
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), c.address), c.country) << c.address;
  }
}

}  // namespace
