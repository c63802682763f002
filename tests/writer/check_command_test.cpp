// The geoip-city-check command (the check fetch-geolite2-country.sh runs on every database
// it writes): each of its modes passes on a database written from the same input and fails,
// naming the address, on one written from other data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion.h"
#include "writer_test_support.h"

#ifndef GEOIP_CITY_CHECK_PATH
#error "GEOIP_CITY_CHECK_PATH must name the built geoip-city-check"
#endif

namespace {

using geoip_city_writer::Family;
using writer_test::TempDir;

class CheckCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("good.csv", "1.0.0.0,1.0.0.255,AU\n2.0.0.0,2.0.0.9,CN\n");
    dir_.Write("moved.csv",
               "1.0.0.0,1.0.0.255,AU\n2.0.0.0,2.0.0.9,SE\n");  // one range, another country
    dir_.Write("good6.csv", "2a00::,2a00::ffff,DE\n");
    Write("good.dat", {dir_.File("good.csv")}, Family::kIpv4);
    Write("good-again.dat", {dir_.File("good.csv")}, Family::kIpv4);
    Write("moved.dat", {dir_.File("moved.csv")}, Family::kIpv4);
    Write("good6.dat", {dir_.File("good6.csv")}, Family::kIpv6);
    Write("from-mmdb.dat", {kMaxMindDb}, Family::kIpv4);
  }

  void Write(const std::string &name, const std::vector<std::string> &inputs, Family family) {
    geoip_city_writer::ConversionOptions options;
    options.family = family;
    geoip_city_writer::ConvertFiles(inputs, dir_.File(name), options);
  }

  writer_test::CommandResult Run(const std::string &arguments) {
    return writer_test::RunCommand("cd '" + dir_.Path() + "' && '" GEOIP_CITY_CHECK_PATH "' " +
                                   arguments);
  }

  static constexpr const char *kMaxMindDb = MMDB_FIXTURE_DIR "/derived-ipv4.mmdb";
  TempDir dir_;
};

TEST_F(CheckCommand, ModesPassOnTheirDataAndFailOnOtherData) {
  const std::string mmdb = std::string("'") + kMaxMindDb + "'";
  struct Case {
    std::string arguments;
    int status;
    std::string output;  // part of stdout + stderr
  };
  const std::vector<Case> cases = {
      {"--ipv4 good.dat good.csv", 0, "good.dat: 10 addresses checked, 0 disagree"},
      {"--ipv6 good6.dat good6.csv", 0, "good6.dat: 5 addresses checked, 0 disagree"},
      {"--ipv4 good.dat moved.csv", 1, "2.0.0.0: expected SE, libGeoIP gives CN"},
      {"--ipv4 --boundaries good.dat good-again.dat good.csv moved.csv", 0,
       "boundary: 16 addresses checked, 0 disagree"},
      {"--ipv4 --boundaries good.dat moved.dat good.csv", 1,
       "2.0.0.9: expected CN, moved.dat gives SE"},
      {"--ipv4 --random 200 " + mmdb + " from-mmdb.dat", 0,
       "random addresses: 200 addresses checked, 0 disagree"},
      {"--ipv4 --random 200 " + mmdb + " good.dat", 1, ", libGeoIP gives (none)"},
      {"--ipv4 missing.dat good.csv", 1, "libGeoIP cannot open missing.dat"},
      {"--ipv4 good.dat", 2, "usage: geoip-city-check"},
  };
  for (const auto &c : cases) {
    const auto result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << c.arguments << "\n"
                                                               << result.output;
  }
}

}  // namespace
