// Peer check: the same random IPv4 ranges written by Debian's geoip-generator (country
// edition, from MaxMind's old legacy CSV layout) and by the project's writer must give the
// same country for every address looked up.
#include <GeoIP.h>
#include <GeoIPCity.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "country_table.h"
#include "ip_address.h"
#include "writer_test_support.h"

namespace {

constexpr const char *kPeer = "/usr/lib/geoip/geoip-generator";

using geoip_city_writer::Family;

struct Range {
  std::uint32_t first;
  std::uint32_t last;
  std::string code;
};

std::string Ip(std::uint32_t value) {
  return geoip_city_writer::FormatAddress(value, Family::kIpv4);
}

// Codes both databases can hold: each code's first entry in libGeoIP's table.
std::vector<std::string> UsableCodes() {
  const geoip_city_writer::CountryTable table;
  std::vector<std::string> codes;
  for (unsigned id = 1; id < GeoIP_num_countries(); ++id) {
    if (table.IdOf(GeoIP_country_code[id]) == id) codes.emplace_back(GeoIP_country_code[id]);
  }
  return codes;
}

// Disjoint ranges with random, mostly unaligned boundaries; some adjacent, some with gaps,
// some single addresses, neighbours often of the same country.
std::vector<Range> RandomRanges(std::mt19937 &random, std::size_t count) {
  std::uniform_int_distribution<std::uint32_t> any;
  std::vector<std::uint32_t> cuts;
  while (cuts.size() < 2 * count) cuts.push_back(any(random));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const auto codes = UsableCodes();
  std::uniform_int_distribution<std::size_t> pick(0, codes.size() - 1);
  std::uniform_int_distribution<int> shape(0, 9);
  std::vector<Range> ranges;
  for (std::size_t i = 0; i + 1 < cuts.size(); i += 2) {
    Range range{cuts[i], cuts[i + 1] - 1, codes[pick(random)]};
    const int s = shape(random);
    if (s == 0) range.last = range.first;                             // one address
    if (s == 1 && i + 2 < cuts.size()) range.last = cuts[i + 2] - 1;  // adjacent to the next
    if (s == 2 && !ranges.empty()) range.code = ranges.back().code;   // same country again
    if (!ranges.empty() && range.first <= ranges.back().last) continue;
    ranges.push_back(range);
  }
  return ranges;
}

TEST(PeerCheck, SameCountriesAsDebiansGeoipGenerator) {
  if (access(kPeer, X_OK) != 0) GTEST_SKIP() << kPeer << " (package geoip-bin) is not installed";
  writer_test::TempDir dir;
  std::mt19937 random(20240611);
  const auto ranges = RandomRanges(random, 3000);

  std::string ours;
  std::string legacy;
  for (const auto &r : ranges) {
    ours += Ip(r.first) + "," + Ip(r.last) + "," + r.code + "\n";
    legacy += "\"" + Ip(r.first) + "\",\"" + Ip(r.last) + "\",\"" + std::to_string(r.first) +
              "\",\"" + std::to_string(r.last) + "\",\"" + r.code + "\",\"Country " + r.code +
              "\"\n";
  }
  const auto our_db = writer_test::WriteDatabase(dir, ours, Family::kIpv4);
  dir.Write("legacy.csv", legacy);
  const auto peer_db = dir.File("peer.dat");
  const auto peer = writer_test::RunCommand("'" + std::string(kPeer) + "' -4 -o '" + peer_db +
                                            "' '" + dir.File("legacy.csv") + "'");
  ASSERT_EQ(peer.status, 0) << peer.output;

  auto ours_gi = writer_test::OpenDatabase(our_db);
  auto peer_gi = writer_test::OpenDatabase(peer_db);
  ASSERT_TRUE(ours_gi);
  ASSERT_TRUE(peer_gi);

  // Random addresses plus every range's edges and the addresses just outside them.
  std::vector<std::uint32_t> probes;
  std::uniform_int_distribution<std::uint32_t> any(1, 0xFFFFFFFFu);
  for (int i = 0; i < 5000; ++i) probes.push_back(any(random));
  for (const auto &r : ranges) {
    probes.insert(probes.end(), {r.first, r.last, r.first - 1, r.last + 1});
  }
  std::size_t found = 0;
  std::size_t differing = 0;
  for (std::uint32_t address : probes) {
    if (address == 0) continue;  // libGeoIP reads the text 0.0.0.0 as a failed conversion
    const std::string text = Ip(address);
    const char *peer_code = GeoIP_country_code_by_addr(peer_gi.get(), text.c_str());
    GeoIPRecord *record = GeoIP_record_by_addr(ours_gi.get(), text.c_str());
    const std::string expected = peer_code != nullptr ? peer_code : "(none)";
    const std::string got = record != nullptr ? record->country_code : "(none)";
    if (record != nullptr) ++found;
    GeoIPRecord_delete(record);
    if (got != expected && ++differing <= 10)
      ADD_FAILURE() << text << ": peer " << expected << ", ours " << got;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(found, probes.size() / 4) << "the probes should hit ranges often";
}

}  // namespace
