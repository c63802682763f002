// The writer's whole pipeline: range CSV files, MaxMind DB files or legacy GeoIP Country
// databases in, a legacy GeoIP City Rev 1 database out.
//
//   ReadRangeFiles -> RangeTable -> BuildDatabase -> DatabaseImage -> WriteDatabaseFile
//
// Every step raises ConversionError with all the messages it found; nothing is written
// unless every check passed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "database_file.h"
#include "range_table.h"

namespace geoip_city_writer {

struct ConversionOptions {
  Family family = Family::kIpv4;
  // Codes that libGeoIP's country table lacks: when false they make the conversion fail;
  // when true their ranges are left out of the database (their addresses get no record,
  // as addresses in no range) and a warning is given.
  bool allow_unknown_codes = false;
  // An input without a single range to write (an empty or truncated file) fails unless
  // this is true; then the database answers no address.
  bool allow_empty = false;
  std::string info;  // database info text; empty gives the writer's name and version
};

// Figures about a finished conversion, for the command line and benchmarks.
struct ConversionSummary {
  std::size_t ranges = 0;     // input ranges
  std::size_t segments = 0;   // runs of one country (or of no record) after merging
  std::size_t nodes = 0;      // search tree nodes
  std::size_t countries = 0;  // distinct country records
  std::size_t file_bytes = 0;
  std::vector<std::string> warnings;
};

// Takes input file names ("-" is standard input, read as CSV) and reads them all: a file
// holding the MaxMind DB metadata marker is read as a MaxMind DB (see maxmind_db_input.h),
// one ending in a legacy GeoIP database's structure info as a legacy Country database
// (legacy_country_input.h), any other as range CSV, whatever its name. Raises ConversionError for
// files that cannot be opened or read and for every malformed line (file:line: reason) or record.
RangeTable ReadRangeFiles(const std::vector<std::string> &inputs, Family family);

// Takes the ranges (consumed) and gives the database image. Raises ConversionError for
// overlapping ranges, for unknown country codes unless options.allow_unknown_codes (then
// their report goes to summary.warnings), for no range to write unless options.allow_empty,
// and for data that breaks the format's limits (with the figures).
DatabaseImage BuildDatabase(RangeTable table, const ConversionOptions &options,
                            ConversionSummary &summary);

// Writes the image into `file` and syncs it (AtomicFile::Sync), leaving only the rename to
// the caller, so that several files can be made ready before any replaces its target.
// Raises ConversionError; the target is then untouched.
void WriteDatabase(const DatabaseImage &image, AtomicFile &file);

// Writes the image to `path` atomically (see AtomicFile and output_target.h: a link is
// followed, anything but a regular file or a missing name is refused). Gives the file size.
// Raises ConversionError; `path` is then untouched.
std::size_t WriteDatabaseFile(const DatabaseImage &image, const std::string &path);

// The three steps in one. Checks the output first (output_target.h), and refuses an input
// that is the output file, before reading anything.
ConversionSummary ConvertFiles(const std::vector<std::string> &inputs, const std::string &output,
                               const ConversionOptions &options);

// The info text written when options.info is empty.
std::string DefaultInfoText();

}  // namespace geoip_city_writer
