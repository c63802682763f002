#include "conversion.hpp"

#include <fstream>
#include <iostream>
#include <utility>

#include "atomic_file.hpp"
#include "conversion_error.hpp"
#include "country_table.hpp"
#include "database_limits.hpp"
#include "range_csv.hpp"
#include "range_layout.hpp"

#ifndef GEOIP_CITY_WRITER_VERSION
#define GEOIP_CITY_WRITER_VERSION "unknown"
#endif

namespace geoip_city_writer {

namespace {

std::string unknown_codes_report(const RangeTable& table) {
    std::size_t ranges = 0;
    std::string codes;
    for (const auto& [code, seen] : table.unknown_codes) {
        ranges += seen.ranges;
        if (!codes.empty()) codes += ", ";
        codes += code + " (" + std::to_string(seen.ranges) + (seen.ranges == 1 ? " range" : " ranges") +
                 ", first at " + table.where(seen.first_seen) + ")";
    }
    return std::to_string(ranges) + (ranges == 1 ? " range has" : " ranges have") + " " +
           std::to_string(table.unknown_codes.size()) +
           (table.unknown_codes.size() == 1 ? " country code" : " country codes") +
           " that libGeoIP's country table lacks: " + codes;
}

}  // namespace

std::string default_info_text() { return "geoip-city-writer " GEOIP_CITY_WRITER_VERSION " (abnormal_login)"; }

RangeTable read_range_files(const std::vector<std::string>& inputs, Family family) {
    const CountryTable countries;
    RangeTable table;
    table.family = family;
    ErrorList errors;
    for (const std::string& name : inputs) {
        if (name == "-") {
            read_range_csv(std::cin, "<stdin>", countries, table, errors);
            continue;
        }
        std::ifstream in(name);
        if (!in) {
            errors.add(name + ": cannot open for reading");
            continue;
        }
        read_range_csv(in, name, countries, table, errors);
    }
    errors.raise_if_any();
    return table;
}

DatabaseImage build_database(RangeTable table, const ConversionOptions& options, ConversionSummary& summary) {
    summary.ranges = table.ranges.size();
    if (!table.unknown_codes.empty()) {
        std::string report = unknown_codes_report(table);
        if (!options.allow_unknown_codes) {
            throw ConversionError(report + "; --allow-unknown-codes writes them with country \"--\"");
        }
        summary.warnings.push_back(report + "; written with country \"--\"");
    }
    const std::string info = options.info.empty() ? default_info_text() : options.info;
    require_valid_info(info);
    const std::vector<Segment> segments = lay_out_ranges(table);
    std::vector<AddressRange>().swap(table.ranges);  // no longer needed: free it before the tree grows

    DatabaseImage image;
    image.family = table.family;
    image.info = info;
    image.data = build_data_section(segments);
    image.tree = build_search_tree(segments, table.family);

    summary.segments = segments.size();
    summary.nodes = image.tree.nodes.size();
    summary.countries = 0;
    for (std::uint32_t offset : image.data.offset_of) summary.countries += offset != 0 ? 1 : 0;
    summary.file_bytes = encoded_size(image);
    require_record_space(image.tree.nodes.size(), image.data.bytes.size());
    return image;
}

std::size_t write_database_file(const DatabaseImage& image, const std::string& path) {
    AtomicFile file(path);
    encode_database(image, [&](const unsigned char* data, std::size_t size) { file.write(data, size); });
    file.commit();
    return encoded_size(image);
}

ConversionSummary convert_files(const std::vector<std::string>& inputs, const std::string& output,
                                const ConversionOptions& options) {
    ConversionSummary summary;
    DatabaseImage image = build_database(read_range_files(inputs, options.family), options, summary);
    summary.file_bytes = write_database_file(image, output);
    return summary;
}

}  // namespace geoip_city_writer
