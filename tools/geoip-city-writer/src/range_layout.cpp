#include "range_layout.h"

#include <algorithm>
#include <string>

#include "conversion_error.h"

namespace geoip_city_writer {

namespace {

void SortRanges(std::vector<AddressRange> &ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const AddressRange &a, const AddressRange &b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.where.source != b.where.source) return a.where.source < b.where.source;
    return a.where.line < b.where.line;
  });
}

void CheckOverlaps(const RangeTable &table) {
  ErrorList errors;
  const auto &ranges = table.ranges;
  std::size_t reach = 0;  // the range reaching furthest so far
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const AddressRange &earlier = ranges[reach];
    const AddressRange &range = ranges[i];
    if (range.first <= earlier.last) {
      errors.Add(table.Where(range.where) + ": range " + FormatAddress(range.first, table.family) +
                 "-" + FormatAddress(range.last, table.family) + " overlaps range " +
                 FormatAddress(earlier.first, table.family) + "-" +
                 FormatAddress(earlier.last, table.family) + " at " + table.Where(earlier.where));
    }
    if (range.last > earlier.last) reach = i;
  }
  errors.RaiseIfAny();
}

// Calls emit(start, value) for each run of the partition, merging neighbours of one value.
template <typename Emit>
void Partition(const RangeTable &table, Emit emit) {
  bool any = false;
  std::uint16_t previous = 0;
  const auto append = [&](Address start, std::uint16_t value) {
    if (any && previous == value) return;
    any = true;
    previous = value;
    emit(start, value);
  };
  Address next = 0;          // first address not yet covered
  bool covered_all = false;  // the last address of the space is covered
  for (const AddressRange &range : table.ranges) {
    if (range.country_id == 0) continue;
    if (range.first > next) append(next, kNoRecordValue);
    append(range.first, range.country_id);
    if (range.last == MaxAddress(table.family)) {
      covered_all = true;
    } else {
      next = range.last + 1;
    }
  }
  if (!covered_all) append(next, kNoRecordValue);
}

}  // namespace

std::vector<Segment> LayOutRanges(RangeTable &table) {
  SortRanges(table.ranges);
  CheckOverlaps(table);

  // Counted first, so the array is allocated once at its size, beside the ranges.
  std::size_t count = 0;
  Partition(table, [&](Address, std::uint16_t) { ++count; });
  std::vector<Segment> segments;
  segments.reserve(count);
  Partition(table, [&](Address start, std::uint16_t value) {
    segments.push_back(Segment{start, value});
  });
  return segments;
}

}  // namespace geoip_city_writer
