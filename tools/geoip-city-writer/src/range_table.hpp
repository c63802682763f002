// The ranges read from the input files, before any checking across lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ip_address.hpp"

namespace geoip_city_writer {

// Where a range came from: an index into RangeTable::sources and a 1-based line number.
struct SourceLine {
    std::uint32_t source = 0;
    std::uint32_t line = 0;
};

// One input line: the addresses first..last (both included) belong to `country_id`.
// An id of 0 marks a code that libGeoIP's country table lacks (see RangeTable::unknown_codes).
struct AddressRange {
    Address first = 0;
    Address last = 0;
    std::uint8_t country_id = 0;
    SourceLine where;
};

// How often a code unknown to libGeoIP occurred, and its first occurrence.
struct UnknownCode {
    std::size_t ranges = 0;
    SourceLine first_seen;
};

struct RangeTable {
    Family family = Family::ipv4;
    std::vector<std::string> sources;  // input names, as given (for messages)
    std::vector<AddressRange> ranges;  // in input order
    std::map<std::string, UnknownCode> unknown_codes;

    // Gives "name:line" for messages.
    std::string where(SourceLine at) const;
};

}  // namespace geoip_city_writer
