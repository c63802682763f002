// geoip-city-check: looks up, with the real libGeoIP, the first and last address of a sample
// of a CSV's ranges (and the addresses just outside them that no other range covers) in a
// database written from that CSV, and reports every disagreement.
//
//   geoip-city-check (--ipv4|--ipv6) DATABASE.dat INPUT.csv [SAMPLE-SIZE]
//
// Exit status: 0 all agree, 1 disagreements or unreadable input, 2 usage error.
#include <GeoIP.h>
#include <GeoIPCity.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "conversion.hpp"
#include "conversion_error.hpp"
#include "country_table.hpp"
#include "range_layout.hpp"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

struct GeoIPCloser {
    void operator()(GeoIP* gi) const { GeoIP_delete(gi); }
};
struct RecordFreer {
    void operator()(GeoIPRecord* record) const { GeoIPRecord_delete(record); }
};

// Gives the country code libGeoIP reports for `address`, or "(none)" when there is no record.
std::string lookup(GeoIP* gi, Address address, Family family) {
    const std::string text = geoip_city_writer::format_address(address, family);
    std::unique_ptr<GeoIPRecord, RecordFreer> record(
        family == Family::ipv4 ? GeoIP_record_by_addr(gi, text.c_str()) : GeoIP_record_by_addr_v6(gi, text.c_str()));
    if (!record) return "(none)";
    return record->country_code ? record->country_code : "(null code)";
}

// libGeoIP rewrites Teredo addresses (2001:0::/32) before the lookup; they say nothing
// about the file.
bool is_teredo(Address address, Family family) {
    return family == Family::ipv6 && (address >> 96) == 0x20010000u;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (std::string(argv[1]) != "--ipv4" && std::string(argv[1]) != "--ipv6")) {
        std::cerr << "usage: geoip-city-check (--ipv4|--ipv6) DATABASE.dat INPUT.csv [SAMPLE-SIZE]\n";
        return 2;
    }
    const Family family = std::string(argv[1]) == "--ipv4" ? Family::ipv4 : Family::ipv6;
    const std::size_t sample = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 500;

    std::unique_ptr<GeoIP, GeoIPCloser> gi(GeoIP_open(argv[2], GEOIP_STANDARD | GEOIP_SILENCE));
    if (!gi) {
        std::cerr << "geoip-city-check: libGeoIP cannot open " << argv[2] << "\n";
        return 1;
    }
    geoip_city_writer::RangeTable table;
    try {
        table = geoip_city_writer::read_range_files({argv[3]}, family);
        geoip_city_writer::lay_out_ranges(table);  // sorts and checks for overlaps
    } catch (const geoip_city_writer::ConversionError& error) {
        std::cerr << "geoip-city-check: " << error.what() << "\n";
        return 1;
    }
    const auto& ranges = table.ranges;
    const std::size_t step = sample == 0 || ranges.size() <= sample ? 1 : ranges.size() / sample;
    std::size_t checked = 0;
    std::size_t wrong = 0;
    const auto expect = [&](Address address, const std::string& wanted) {
        if (is_teredo(address, family)) return;
        ++checked;
        const std::string got = lookup(gi.get(), address, family);
        if (got == wanted) return;
        ++wrong;
        if (wrong <= 20) {
            std::cerr << "geoip-city-check: " << geoip_city_writer::format_address(address, family) << ": expected "
                      << wanted << ", libGeoIP gives " << got << "\n";
        }
    };
    for (std::size_t i = 0; i < ranges.size(); i += step) {
        const auto& range = ranges[i];
        const std::string code = geoip_city_writer::CountryTable::code_of(range.country_id);
        expect(range.first, code);
        expect(range.last, code);
        expect(range.first + (range.last - range.first) / 2, code);
        if (range.first > 0 && (i == 0 || ranges[i - 1].last + 1 < range.first)) expect(range.first - 1, "(none)");
        if (range.last < geoip_city_writer::max_address(family) &&
            (i + 1 == ranges.size() || ranges[i + 1].first > range.last + 1)) {
            expect(range.last + 1, "(none)");
        }
    }
    std::cout << "geoip-city-check: " << argv[2] << ": " << checked << " addresses checked, " << wrong
              << " disagree\n";
    return wrong == 0 ? 0 : 1;
}
