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

void append(std::vector<Segment>& segments, Address start, std::uint16_t value) {
    if (!segments.empty() && segments.back().value == value) return;
    segments.push_back(Segment{start, value});
}

}  // namespace

std::vector<Segment> lay_out_ranges(RangeTable& table) {
    sort_ranges(table.ranges);
    check_overlaps(table);

    std::vector<Segment> segments;
    segments.reserve(2 * table.ranges.size() + 1);
    Address next = 0;        // first address not yet covered
    bool covered_all = false;  // the last address of the space is covered
    for (const AddressRange& range : table.ranges) {
        if (range.country_id == 0) continue;
        if (range.first > next) append(segments, next, kNoRecord);
        append(segments, range.first, range.country_id);
        if (range.last == max_address(table.family)) {
            covered_all = true;
        } else {
            next = range.last + 1;
        }
    }
    if (!covered_all) append(segments, next, kNoRecord);
    return segments;
}

}  // namespace geoip_city_writer
