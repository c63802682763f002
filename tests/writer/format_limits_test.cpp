// The limits of the City Rev 1 format that the writer refuses to break.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "city_record.h"
#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "database_file.h"
#include "database_limits.h"

namespace {

using geoip_city_writer::ConversionError;

TEST(RecordSpace, NodeCountPlusDataSizeMustStayBelow2To24) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 24;
  struct Case {
    std::uint64_t nodes;
    std::uint64_t data;
    bool fits;
  };
  const std::vector<Case> cases = {
      {1, 11, true},
      {596510, 2504, true},      // about the real IPv4 country data
      {kLimit - 12, 11, true},   // largest leaf value 2^24 - 2
      {kLimit - 11, 11, false},  // sum reaches 2^24
      {kLimit - 1, 1, false},
      {kLimit, 0, false},
      {0, kLimit, false},
      {kLimit * 4, kLimit * 4, false},  // no wrap-around in the check itself
  };
  for (const auto &c : cases) {
    if (c.fits) {
      EXPECT_NO_THROW(geoip_city_writer::RequireRecordSpace(c.nodes, c.data))
          << c.nodes << " + " << c.data;
      continue;
    }
    try {
      geoip_city_writer::RequireRecordSpace(c.nodes, c.data);
      ADD_FAILURE() << c.nodes << " + " << c.data << " accepted";
    } catch (const ConversionError &error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(std::to_string(c.nodes) + " nodes"), std::string::npos) << text;
      EXPECT_NE(text.find(std::to_string(c.data) + " bytes"), std::string::npos) << text;
    }
  }
}

// Input far over the limit (random IPv6 boundaries: a node per boundary and level) is
// refused with the node count, as input just over it is.
TEST(RecordSpace, InputFarOverTheLimitIsRefusedWithTheFigures) {
  geoip_city_writer::RangeTable table;
  table.family = geoip_city_writer::Family::kIpv6;
  table.sources.push_back("random");
  std::mt19937_64 random(7);
  const std::uint8_t de = geoip_city_writer::CountryTable().IdOf("DE").value();
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const geoip_city_writer::Address address =
        (geoip_city_writer::Address{random()} << 64) | random();
    table.ranges.push_back({address, address, de, {0, i + 1}});
  }
  geoip_city_writer::ConversionSummary summary;
  try {
    geoip_city_writer::BuildDatabase(std::move(table), {}, summary);
    FAIL() << "accepted";
  } catch (const ConversionError &error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("the search tree needs "), std::string::npos) << text;
    EXPECT_NE(text.find(" nodes and the data section "), std::string::npos) << text;
    EXPECT_NE(text.find("below 2^24 (16777216)"), std::string::npos) << text;
  }
}

TEST(RecordSpace, EncodingATooLargeImageWritesNothing) {
  geoip_city_writer::DatabaseImage image;
  image.tree.nodes.resize(geoip_city_writer::kRecordValueLimit - 5);
  image.data.bytes.resize(10);
  bool sink_called = false;
  EXPECT_THROW(geoip_city_writer::EncodeDatabase(
                   image, [&](const unsigned char *, std::size_t) { sink_called = true; }),
               ConversionError);
  EXPECT_FALSE(sink_called);
}

TEST(CityRecord, LengthsAndTheFiftyByteBound) {
  const std::uint8_t us = geoip_city_writer::CountryTable().IdOf("US").value();
  const std::uint8_t de = geoip_city_writer::CountryTable().IdOf("DE").value();
  // Country id, three empty texts, latitude and longitude 0 ((0 + 180) * 10000 = 0x1B7740),
  // and for "US" metro and area code 0.
  const std::vector<unsigned char> de_record = {de, 0, 0, 0, 0x40, 0x77, 0x1B, 0x40, 0x77, 0x1B};
  std::vector<unsigned char> us_record = de_record;
  us_record[0] = us;
  us_record.insert(us_record.end(), {0, 0, 0});
  struct Case {
    const char *name;
    std::uint8_t country_id;
    std::size_t size;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {"country only", de, 10, de_record},
      {"US adds metro and area code", us, 13, us_record},
  };
  for (const auto &c : cases) {
    const auto record = geoip_city_writer::EncodeCityRecord(c.country_id);
    EXPECT_EQ(record.size(), c.size) << c.name;
    EXPECT_LE(record.size(), geoip_city_writer::kCityRecordMaxBytes) << c.name;
    EXPECT_EQ(record, c.bytes) << c.name;
  }
}

TEST(InfoText, MustBeShortPrintableAscii) {
  EXPECT_NO_THROW(geoip_city_writer::RequireValidInfo(std::string(90, 'i')));
  EXPECT_THROW(geoip_city_writer::RequireValidInfo(std::string(91, 'i')), ConversionError);
  EXPECT_THROW(geoip_city_writer::RequireValidInfo("tab\there"), ConversionError);
  EXPECT_THROW(geoip_city_writer::RequireValidInfo("caf\xc3\xa9"), ConversionError);
  EXPECT_THROW(geoip_city_writer::RequireValidInfo(std::string("a\0\0\0b", 5)), ConversionError);
}

}  // namespace
