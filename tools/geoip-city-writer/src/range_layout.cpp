#include "range_layout.hpp"

#include <algorithm>
#include <string>

#include "conversion_error.hpp"

namespace geoip_city_writer {

namespace {

void sort_ranges(std::vector<AddressRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.where.source != b.where.source) return a.where.source < b.where.source;
        return a.where.line < b.where.line;
    });
}

void check_overlaps(const RangeTable& table) {
    ErrorList errors;
    const auto& ranges = table.ranges;
    std::size_t reach = 0;  // the range reaching furthest so far
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const AddressRange& earlier = ranges[reach];
        const AddressRange& range = ranges[i];
        if (range.first <= earlier.last) {
            errors.add(table.where(range.where) + ": range " + format_address(range.first, table.family) + "-" +
                       format_address(range.last, table.family) + " overlaps range " +
                       format_address(earlier.first, table.family) + "-" +
                       format_address(earlier.last, table.family) + " at " + table.where(earlier.where));
        }
        if (range.last > earlier.last) reach = i;
    }
    errors.raise_if_any();
}

// Calls emit(start, value) for each run of the partition, merging neighbours of one value.
template <typename Emit>
void partition(const RangeTable& table, Emit emit) {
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
    for (const AddressRange& range : table.ranges) {
        if (range.country_id == 0) continue;
        if (range.first > next) append(next, kNoRecord);
        append(range.first, range.country_id);
        if (range.last == max_address(table.family)) {
            covered_all = true;
        } else {
            next = range.last + 1;
        }
    }
    if (!covered_all) append(next, kNoRecord);
}

}  // namespace

std::vector<Segment> lay_out_ranges(RangeTable& table) {
    sort_ranges(table.ranges);
    check_overlaps(table);

    // Counted first, so the array is allocated once at its size, beside the ranges.
    std::size_t count = 0;
    partition(table, [&](Address, std::uint16_t) { ++count; });
    std::vector<Segment> segments;
    segments.reserve(count);
    partition(table, [&](Address start, std::uint16_t value) { segments.push_back(Segment{start, value}); });
    return segments;
}

}  // namespace geoip_city_writer
