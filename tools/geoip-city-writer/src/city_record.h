// City records of the data section (City Rev 1 layout):
//   country id (1 byte) | region NUL | city NUL | postal code NUL |
//   latitude, longitude (3 bytes each, little endian, (degrees + 180) * 10000) |
//   for country "US" only: metro_code * 1000 + area_code (3 bytes, little endian).
// The writer holds countries only, so its records have empty texts, coordinates 0,0 and
// (for "US") codes 0: 10 bytes, or 13 for "US", well inside the 50 bytes libGeoIP reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "range_layout.h"

namespace geoip_city_writer {

// Gives the bytes of the record of a country id.
std::vector<unsigned char> EncodeCityRecord(std::uint8_t country_id);

// The data section: one padding byte (offset 0 cannot be addressed by a leaf) followed by
// one shared country-only record per distinct country.
struct DataSection {
  std::vector<unsigned char> bytes;
  // Offset inside `bytes` of the record for a country id; 0 for ids without a record.
  std::array<std::uint32_t, 256> offset_of{};
};

// Takes the segments of a database; gives a data section with a record for every country
// id some segment uses, in id order.
DataSection BuildDataSection(const std::vector<Segment> &segments);

}  // namespace geoip_city_writer
