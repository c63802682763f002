// City records of the data section (City Rev 1 layout):
//   country id (1 byte) | region NUL | city NUL | postal code NUL |
//   latitude, longitude (3 bytes each, little endian, (degrees + 180) * 10000) |
//   for country "US" only: metro_code * 1000 + area_code (3 bytes, little endian).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "range_layout.hpp"

namespace geoip_city_writer {

struct CityRecordFields {
    std::uint8_t country_id = 0;
    std::string region;
    std::string city;
    std::string postal_code;
    double latitude = 0.0;   // -90 .. 90
    double longitude = 0.0;  // -180 .. 180
    int metro_code = 0;      // US only, 0 .. 16776
    int area_code = 0;       // US only, 0 .. 999
};

// Gives the record's bytes. Raises ConversionError when a text holds a NUL byte, a
// coordinate or code is out of its range, or the record is longer than the 50 bytes
// libGeoIP reads for it.
std::vector<unsigned char> encode_city_record(const CityRecordFields& fields);

// The data section: one padding byte (offset 0 cannot be addressed by a leaf) followed by
// one shared country-only record per distinct country.
struct DataSection {
    std::vector<unsigned char> bytes;
    // Offset inside `bytes` of the record for a country id; 0 for ids without a record.
    std::array<std::uint32_t, 256> offset_of{};
};

// Takes the segments of a database; gives a data section with a record (no texts,
// coordinates 0,0) for every country id some segment uses, in id order.
DataSection build_data_section(const std::vector<Segment>& segments);

}  // namespace geoip_city_writer
