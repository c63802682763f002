#include "conversion.h"

#include <fstream>
#include <iostream>
#include <utility>

#include "atomic_file.h"
#include "conversion_error.h"
#include "country_table.h"
#include "database_limits.h"
#include "legacy_country_input.h"
#include "maxmind_db_input.h"
#include "output_target.h"
#include "range_csv.h"
#include "range_layout.h"
#include "search_tree.h"

#ifndef GEOIP_CITY_WRITER_VERSION
#define GEOIP_CITY_WRITER_VERSION "unknown"
#endif

namespace geoip_city_writer {

namespace {

std::string UnknownCodesReport(const RangeTable &table) {
  std::size_t ranges = 0;
  std::string codes;
  for (const auto &[code, seen] : table.unknown_codes) {
    ranges += seen.ranges;
    if (!codes.empty()) codes += ", ";
    codes += code + " (" + std::to_string(seen.ranges) + (seen.ranges == 1 ? " range" : " ranges") +
             ", first at " + table.Where(seen.first_seen);
    if (seen.first_seen.line == 0) {
      codes += " " + FormatAddress(seen.first_range_first, table.family) + "-" +
               FormatAddress(seen.first_range_last, table.family);
    }
    codes += ")";
  }
  return std::to_string(ranges) + (ranges == 1 ? " range has" : " ranges have") + " " +
         std::to_string(table.unknown_codes.size()) +
         (table.unknown_codes.size() == 1 ? " country code" : " country codes") +
         " that libGeoIP's country table lacks: " + codes;
}

}  // namespace

std::string DefaultInfoText() {
  return "geoip-city-writer " GEOIP_CITY_WRITER_VERSION " (abnormal_login)";
}

RangeTable ReadRangeFiles(const std::vector<std::string> &inputs, Family family) {
  const CountryTable countries;
  RangeTable table;
  table.family = family;
  ErrorList errors;
  for (const std::string &name : inputs) {
    if (name == "-") {
      ReadRangeCsv(std::cin, "<stdin>", countries, table, errors);
      continue;
    }
    if (IsMaxMindDb(name)) {
      ReadMaxMindDb(name, countries, table, errors);
      continue;
    }
    if (LegacyEditionOf(name)) {
      ReadLegacyCountryDb(name, table, errors);
      continue;
    }
    std::ifstream in(name);
    if (!in) {
      errors.Add(name + ": cannot open for reading");
      continue;
    }
    ReadRangeCsv(in, name, countries, table, errors);
  }
  errors.RaiseIfAny();
  return table;
}

DatabaseImage BuildDatabase(RangeTable table, const ConversionOptions &options,
                            ConversionSummary &summary) {
  summary.ranges = table.ranges.size();
  std::size_t unknown_ranges = 0;
  if (!table.unknown_codes.empty()) {
    std::string report = UnknownCodesReport(table);
    if (!options.allow_unknown_codes) {
      throw ConversionError(report + "; --allow-unknown-codes leaves them out of the database");
    }
    summary.warnings.push_back(report + "; left out (their addresses have no record)");
    for (const auto &entry : table.unknown_codes) unknown_ranges += entry.second.ranges;
  }
  if (table.networks_without_code > 0) {
    const bool one = table.networks_without_code == 1;
    summary.warnings.push_back(std::to_string(table.networks_without_code) +
                               (one ? " MaxMind DB network has" : " MaxMind DB networks have") +
                               " a record without a country code (country.iso_code, "
                               "country_code, registered_country.iso_code), the first at " +
                               table.first_network_without_code +
                               "; their addresses have no record");
  }
  if (table.ranges.size() == unknown_ranges && !options.allow_empty) {
    throw ConversionError(table.ranges.empty()
                              ? "the input holds no range (an empty or truncated file?); "
                                "--allow-empty writes a database that "
                                "answers no address"
                              : "all " + std::to_string(unknown_ranges) +
                                    " ranges of the input have codes libGeoIP lacks, so the "
                                    "database would answer no address; "
                                    "--allow-empty writes it anyway");
  }
  const std::string info = options.info.empty() ? DefaultInfoText() : options.info;
  RequireValidInfo(info);
  const std::vector<Segment> segments = LayOutRanges(table);
  std::vector<AddressRange>().swap(
      table.ranges);  // no longer needed: free it before the tree grows

  DatabaseImage image;
  image.family = table.family;
  image.info = info;
  image.data = BuildDataSection(segments);
  RequireRecordSpace(CountSearchTreeNodes(segments, table.family), image.data.bytes.size());
  image.tree = BuildSearchTree(segments, table.family);

  summary.segments = segments.size();
  summary.nodes = image.tree.nodes.size();
  summary.countries = 0;
  for (std::uint32_t offset : image.data.offset_of) summary.countries += offset != 0 ? 1 : 0;
  summary.file_bytes = EncodedSize(image);
  RequireRecordSpace(image.tree.nodes.size(), image.data.bytes.size());
  return image;
}

void WriteDatabase(const DatabaseImage &image, AtomicFile &file) {
  EncodeDatabase(image,
                 [&](const unsigned char *data, std::size_t size) { file.Write(data, size); });
  file.Sync();
}

std::size_t WriteDatabaseFile(const DatabaseImage &image, const std::string &path) {
  AtomicFile file(path);
  WriteDatabase(image, file);
  file.Commit();
  return EncodedSize(image);
}

ConversionSummary ConvertFiles(const std::vector<std::string> &inputs, const std::string &output,
                               const ConversionOptions &options) {
  RefuseInputAsOutput(inputs, ResolveOutputTarget(output));
  ConversionSummary summary;
  DatabaseImage image = BuildDatabase(ReadRangeFiles(inputs, options.family), options, summary);
  summary.file_bytes = WriteDatabaseFile(image, output);
  return summary;
}

}  // namespace geoip_city_writer
