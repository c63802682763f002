// Turns the ranges of a RangeTable into a partition of the whole address space.
#pragma once

#include <cstdint>
#include <vector>

#include "ip_address.h"
#include "range_table.h"

namespace geoip_city_writer {

// Segment value for addresses that are in no range: lookups of them give no record.
constexpr std::uint16_t kNoRecordValue = 0x100;

// The addresses from `start` up to the next segment's start (or the family's last address)
// all have `value`: a country id (0..255) or kNoRecordValue.
// Packed (18 bytes instead of 32): a large input holds a million of them next to its ranges.
struct __attribute__((packed, aligned(2))) Segment {
  Address start = 0;
  std::uint16_t value = kNoRecordValue;
};

// Takes the table and sorts its ranges by first address. Raises ConversionError listing
// every range that overlaps an earlier one, with both locations. Gives segments that start
// at address 0, are sorted, cover the whole space of table.family, and never have two
// neighbours of equal value (adjacent ranges of one country are merged, so the tree built
// from them needs no further folding). Ranges with country id 0 (codes libGeoIP lacks) are
// checked for overlaps like the others but left out: their addresses get no record.
std::vector<Segment> LayOutRanges(RangeTable &table);

}  // namespace geoip_city_writer
