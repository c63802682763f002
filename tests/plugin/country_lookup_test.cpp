// The country lookup through the plugin, on databases written by the project's writer.
#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CountryLookupTest = PluginTest;

std::string StoredCountry() {
  const Rows rows = QueryHistory(Paths().database, "SELECT country FROM login;");
  return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
}

TEST_F(CountryLookupTest, AddressesInARangeGetItsCode) {
  const std::pair<const char *, const char *> cases[] = {
      {"192.0.2.0", "DE"},       {"192.0.2.255", "DE"},
      {"198.51.100.128", "FR"},  {"203.0.113.127", "JP"},
      {"203.0.113.128", "JP"},   {"8.8.8.8", "US"},
      {"2001:db8::", "NL"},      {"2001:db8:7fff::1", "NL"},
      {"2001:db8:8000::", "SE"}, {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "SE"},
  };
  for (const auto &[ip, code] : cases) {
    SetUp();
    ASSERT_TRUE(Analyze(MakeEvent({.ip = ip})));
    EXPECT_EQ(StoredCountry(), code) << ip;
    EXPECT_THAT(CapturedLog(), IsEmpty()) << ip;
  }
}

TEST_F(CountryLookupTest, AddressInNoRangeIsLoggedAtDebugLevel) {
  for (const char *ip : {"192.0.3.0", "203.0.114.1", "2001:db9::1", "::ffff:192.0.2.1"}) {
    SetUp();
    EXPECT_TRUE(Analyze(MakeEvent({.ip = ip})));
    EXPECT_EQ(StoredCountry(), "") << ip;
    EXPECT_THAT(
        CapturedLog(),
        ElementsAre(LogLine{
            LOG_DEBUG, std::string("abnormal_login:69 Fail to get geoip record of [") + ip + "]"}));
  }
}

TEST_F(CountryLookupTest, MissingDatabaseIsLoggedAndTheEventStillAnalysed) {
  RemoveTree(Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({.ip = "2001:db8::5"})));
  EXPECT_EQ(StoredCountry(), "");
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("64 Fail to open geoip library")));
  EXPECT_THAT(FirstLoginRows(), ElementsAre(ElementsAre("1001", Time(kFirst))));
}

TEST_F(CountryLookupTest, DatabaseOfAnotherEditionIsRefusedSilently) {
  // The IPv6 edition at the IPv4 path, and the other way round: libGeoIP would print
  // "Invalid database type" on the host's standard output for either.
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCityv6.dat", Paths().geoip_v4,
                fs::copy_options::overwrite_existing);
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCity.dat", Paths().geoip_v6,
                fs::copy_options::overwrite_existing);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Analyze(MakeEvent({.ip = "192.0.2.1"})));
  EXPECT_TRUE(Analyze(MakeEvent({.ip = "2001:db8::1"})));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("64 Fail to open geoip library"),
                                         Err("64 Fail to open geoip library")));
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name") + faults::Calls("GeoIP_record_by_name_v6"), 0u);
  EXPECT_EQ(faults::Calls("GeoIP_delete"), 2u);
}

TEST_F(CountryLookupTest, EveryEventOpensAndReleasesTheDatabase) {
  EXPECT_TRUE(Analyze(MakeEvent({.ip = "198.51.100.1"})));
  EXPECT_TRUE(Analyze(MakeEvent({.unixtime = Time(kFirst + 1), .ip = "198.51.100.1"})));
  EXPECT_EQ(faults::Calls("GeoIP_open"), 2u);
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name"), 2u);
  std::vector<std::string> geoip_calls;
  for (const std::string &call : faults::CallSequence()) {
    if (call.rfind("GeoIP", 0) == 0) geoip_calls.push_back(call);
  }
  // The record is released before its database, every time.
  EXPECT_THAT(geoip_calls, ElementsAre("GeoIP_open", "GeoIP_record_by_name", "GeoIPRecord_delete",
                                       "GeoIP_delete", "GeoIP_open", "GeoIP_record_by_name",
                                       "GeoIPRecord_delete", "GeoIP_delete"));
  EXPECT_EQ(StoredCountry(), "FR");
}

TEST_F(CountryLookupTest, AReplacedDatabaseTakesEffectOnTheNextEvent) {
  EXPECT_TRUE(Analyze(MakeEvent({.uid = "1", .ip = "2001:db8::1"})));
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCity.dat", Paths().geoip_v6 + ".new");
  RemoveTree(Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({.uid = "2", .ip = "2001:db8::1"})));
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCityv6.dat", Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({.uid = "3", .ip = "2001:db8::1"})));
  EXPECT_EQ(Query("SELECT uid, country FROM login ORDER BY uid;"),
            (Rows{{"1", "NL"}, {"2", ""}, {"3", "NL"}}));
}

TEST_F(CountryLookupTest, LocalAddressesOpenNoDatabaseEvenWhenNoneExists) {
  RemoveTree(Paths().root + "/usr");
  for (const char *ip : {"10.0.0.1", "192.168.1.1", "fe80::1", "febf::2"}) {
    EXPECT_TRUE(Analyze(MakeEvent({.ip = ip})));
  }
  EXPECT_EQ(faults::Calls("GeoIP_open"), 0u);
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

}  // namespace
}  // namespace testing_ground
