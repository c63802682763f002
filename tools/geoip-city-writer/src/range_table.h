// The ranges read from the input files, before any checking across lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ip_address.h"

namespace geoip_city_writer {

// Where a range came from: an index into RangeTable::sources and a 1-based line number
// (0 for inputs without lines, such as MaxMind DB files).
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

// How often a code unknown to libGeoIP occurred, and its first occurrence (with the
// range, for inputs without line numbers).
struct UnknownCode {
  std::size_t ranges = 0;
  SourceLine first_seen;
  Address first_range_first = 0;
  Address first_range_last = 0;
};

struct RangeTable {
  Family family = Family::kIpv4;
  std::vector<std::string> sources;  // input names, as given (for messages)
  std::vector<AddressRange> ranges;  // in input order
  std::map<std::string, UnknownCode> unknown_codes;
  // Networks of MaxMind DB inputs whose data record has no country code: they give no range.
  std::size_t networks_without_code = 0;
  std::string first_network_without_code;  // "file first-last", for the report

  // Takes a place of this table (its source is one of `sources`, as the readers give every
  // range); gives "name:line" for messages, or "name" when the line is 0.
  std::string Where(SourceLine at) const;
};

}  // namespace geoip_city_writer
