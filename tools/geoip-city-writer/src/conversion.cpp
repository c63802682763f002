#include "conversion.hpp"

#include <fstream>
#include <iostream>
#include <utility>

#include "atomic_file.hpp"
#include "conversion_error.hpp"
#include "country_table.hpp"
#include "database_limits.hpp"
#include "maxmind_db_input.hpp"
#include "output_target.hpp"
#include "range_csv.hpp"
#include "range_layout.hpp"
#include "search_tree.hpp"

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
                 ", first at " + table.where(seen.first_seen);
        if (seen.first_seen.line == 0) {
            codes += " " + format_address(seen.first_range_first, table.family) + "-" +
                     format_address(seen.first_range_last, table.family);
        }
        codes += ")";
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
        if (is_maxmind_db(name)) {
            read_maxmind_db(name, countries, table, errors);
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
    std::size_t unknown_ranges = 0;
    if (!table.unknown_codes.empty()) {
        std::string report = unknown_codes_report(table);
        if (!options.allow_unknown_codes) {
            throw ConversionError(report + "; --allow-unknown-codes leaves them out of the database");
        }
        summary.warnings.push_back(report + "; left out (their addresses have no record)");
        for (const auto& entry : table.unknown_codes) unknown_ranges += entry.second.ranges;
    }
    if (table.networks_without_code > 0) {
        const bool one = table.networks_without_code == 1;
        summary.warnings.push_back(std::to_string(table.networks_without_code) +
                                   (one ? " MaxMind DB network has" : " MaxMind DB networks have") +
                                   " a record without a country code (country.iso_code, "
                                   "country_code, registered_country.iso_code), the first at " +
                                   table.first_network_without_code + "; their addresses have no record");
    }
    if (table.ranges.size() == unknown_ranges && !options.allow_empty) {
        throw ConversionError(
            table.ranges.empty()
                ? "the input holds no range (an empty or truncated file?); --allow-empty writes a database that "
                  "answers no address"
                : "all " + std::to_string(unknown_ranges) +
                      " ranges of the input have codes libGeoIP lacks, so the database would answer no address; "
                      "--allow-empty writes it anyway");
    }
    const std::string info = options.info.empty() ? default_info_text() : options.info;
    require_valid_info(info);
    const std::vector<Segment> segments = lay_out_ranges(table);
    std::vector<AddressRange>().swap(table.ranges);  // no longer needed: free it before the tree grows

    DatabaseImage image;
    image.family = table.family;
    image.info = info;
    image.data = build_data_section(segments);
    require_record_space(count_search_tree_nodes(segments, table.family), image.data.bytes.size());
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
    refuse_input_as_output(inputs, resolve_output_target(output));
    ConversionSummary summary;
    DatabaseImage image = build_database(read_range_files(inputs, options.family), options, summary);
    summary.file_bytes = write_database_file(image, output);
    return summary;
}

}  // namespace geoip_city_writer
