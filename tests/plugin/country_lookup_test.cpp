// The country lookup through the plugin, on databases written by the project's writer.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "child_process.h"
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
    ASSERT_TRUE(Analyze(MakeEvent({field::ip = ip})));
    EXPECT_EQ(StoredCountry(), code) << ip;
    EXPECT_THAT(CapturedLog(), IsEmpty()) << ip;
  }
}

TEST_F(CountryLookupTest, AddressInNoRangeIsLoggedAtDebugLevel) {
  for (const char *ip : {"192.0.3.0", "203.0.114.1", "2001:db9::1", "::ffff:192.0.2.1"}) {
    SetUp();
    EXPECT_TRUE(Analyze(MakeEvent({field::ip = ip})));
    EXPECT_EQ(StoredCountry(), "") << ip;
    EXPECT_THAT(
        CapturedLog(),
        ElementsAre(LogLine{
            LOG_DEBUG, std::string("abnormal_login:69 Fail to get geoip record of [") + ip + "]"}));
  }
}

TEST_F(CountryLookupTest, MissingDatabaseIsLoggedAndTheEventStillAnalysed) {
  RemoveTree(Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "2001:db8::5"})));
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
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "192.0.2.1"})));
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "2001:db8::1"})));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("64 Fail to open geoip library"),
                                         Err("64 Fail to open geoip library")));
  EXPECT_EQ(faults::Calls("GeoIP_record_by_name") + faults::Calls("GeoIP_record_by_name_v6"), 0u);
  EXPECT_EQ(faults::Calls("GeoIP_delete"), 2u);
}

TEST_F(CountryLookupTest, EveryEventOpensAndReleasesTheDatabase) {
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = "198.51.100.1"})));
  EXPECT_TRUE(Analyze(MakeEvent({field::unixtime = Time(kFirst + 1), field::ip = "198.51.100.1"})));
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
  EXPECT_TRUE(Analyze(MakeEvent({field::uid = "1", field::ip = "2001:db8::1"})));
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCity.dat", Paths().geoip_v6 + ".new");
  RemoveTree(Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({field::uid = "2", field::ip = "2001:db8::1"})));
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCityv6.dat", Paths().geoip_v6);
  EXPECT_TRUE(Analyze(MakeEvent({field::uid = "3", field::ip = "2001:db8::1"})));
  EXPECT_EQ(Query("SELECT uid, country FROM login ORDER BY uid;"),
            (Rows{{"1", "NL"}, {"2", ""}, {"3", "NL"}}));
}

TEST_F(CountryLookupTest, LocalAddressesOpenNoDatabaseEvenWhenNoneExists) {
  RemoveTree(Paths().root + "/usr");
  for (const char *ip : {"10.0.0.1", "192.168.1.1", "fe80::1", "febf::2"}) {
    EXPECT_TRUE(Analyze(MakeEvent({field::ip = ip})));
  }
  EXPECT_EQ(faults::Calls("GeoIP_open"), 0u);
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

// ---- What lies at a database path --------------------------------------------------------

struct GeoIpPathCase {
  const char *name;
  void (*lay)(const std::string &path);  // replaces the fixture at `path`
  bool opened;                           // a regular file behind it: looked up as usual
};

void PrintTo(const GeoIpPathCase &path_case, std::ostream *out) { *out << path_case.name; }

void LayFifo(const std::string &path) {
  RemoveTree(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}
void LayDirectory(const std::string &path) {
  RemoveTree(path);
  fs::create_directory(path);
}
void LayLinkToDevice(const std::string &path) {
  RemoveTree(path);
  fs::create_symlink("/dev/null", path);
}
void LayLinkToTheFile(const std::string &path) {
  fs::rename(path, path + ".real");
  fs::create_symlink(fs::path(path).filename().string() + ".real", path);
}

const GeoIpPathCase kGeoIpPathCases[] = {
    {"Fifo", LayFifo, false},
    {"Directory", LayDirectory, false},
    {"LinkToDevice", LayLinkToDevice, false},
    {"LinkToRegularFile", LayLinkToTheFile, true},
};

class GeoIpPathTest : public PluginTest, public ::testing::WithParamInterface<GeoIpPathCase> {};

// A FIFO, a directory or a device (through a link) at either database path is no database:
// the call ends at once (it runs in a child with a bound, so one that blocked in open()
// would fail the test), GeoIP_open never sees the path, and the login is analysed without
// a country, with line 64, as when the file is missing. A link to a regular file is
// followed.
TEST_P(GeoIpPathTest, OnlyARegularFileIsOpened) {
  const struct {
    const char *ip;
    const std::string &path;
    const char *country;
  } families[] = {{"198.51.100.1", Paths().geoip_v4, "FR"},
                  {"2001:db8::1", Paths().geoip_v6, "NL"}};
  for (const auto &family : families) {
    SCOPED_TRACE(family.ip);
    SetUp();
    GetParam().lay(family.path);
    LoadedAnalyze();  // loaded here once, not in the child
    const std::optional<std::string> report = reliability::RunInChildWithin(
        [&](int report_fd) {
          faults::Reset();
          ClearLog();
          std::ostringstream text;
          text << Analyze(MakeEvent({field::ip = family.ip})) << "\n"
               << faults::Calls("GeoIP_open") << "\n";
          for (const LogLine &line : CapturedLog()) text << line.text << "\n";
          reliability::WriteAll(report_fd, text.str());
        },
        10000);
    ASSERT_TRUE(report.has_value()) << "the call did not end within 10 s";
    const std::string expected = GetParam().opened
                                     ? std::string("1\n1\n")
                                     : "1\n0\nabnormal_login:64 Fail to open geoip library\n";
    EXPECT_EQ(*report, expected);
    EXPECT_EQ(StoredCountry(), GetParam().opened ? family.country : "");
  }
}

INSTANTIATE_TEST_SUITE_P(CountryLookup, GeoIpPathTest, ::testing::ValuesIn(kGeoIpPathCases),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace testing_ground
