// The limits of the legacy City Rev 1 format that a writer must respect, as libGeoIP 1.6
// reads the file: search-tree records are 24-bit values, and a city record is read through
// a 50-byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geoip_city_writer {

// Record values (node indices and leaf pointers) are 3 bytes.
constexpr std::uint64_t kRecordValueLimit = std::uint64_t{1} << 24;

// libGeoIP reads this many bytes from a city record's start and looks for the record's
// texts and coordinates inside them.
constexpr std::size_t kCityRecordMaxBytes = 50;

// Takes the node count N of the search tree and the size of the data section (with its
// leading padding byte). Leaf values are N + offset-in-data-section, so every value stays
// a valid 24-bit record only when N + data_size < 2^24.
// Raises ConversionError naming both figures when the sum reaches 2^24; gives nothing.
void RequireRecordSpace(std::uint64_t node_count, std::uint64_t data_size);

}  // namespace geoip_city_writer
