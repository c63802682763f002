// Helpers shared by the writer's tests: a private temporary directory, databases written by
// the writer from CSV text, and lookups through the real libGeoIP.
#pragma once

#include <GeoIP.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"

namespace writer_test {

// A fresh directory under the system's temp dir, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return path_; }
  // Gives Path()/name.
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  // Writes `text` to Path()/name; gives the file's path.
  std::string Write(const std::string &name, const std::string &text) const;
  // Number of directory entries (to see stray temp files).
  std::size_t EntryCount() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string &path);

// An open libGeoIP handle (GEOIP_STANDARD, as the plugin opens its databases).
struct GeoIPCloser {
  void operator()(GeoIP *gi) const { GeoIP_delete(gi); }
};
using GeoIPHandle = std::unique_ptr<GeoIP, GeoIPCloser>;
GeoIPHandle OpenDatabase(const std::string &path);

// Gives the country code of the record libGeoIP finds for an address text
// (GeoIP_record_by_name for IPv4 editions, GeoIP_record_by_name_v6 for IPv6 ones), or
// nothing when it finds no record.
std::optional<std::string> RecordCountry(GeoIP *gi, const std::string &address);

// Writes `csv` (one input file named "input.csv") as a database in `dir` with the writer's
// library; gives the database path. Lets ConversionError through.
std::string WriteDatabase(const TempDir &dir, const std::string &csv,
                          geoip_city_writer::Family family, bool allow_unknown_codes = false);

// The ranges that the writer reads from the input file `input` for `family`, one text
// each: "first-last code" ("--" for a code libGeoIP lacks). Lets ConversionError through.
std::vector<std::string> RangesOf(const std::string &input, geoip_city_writer::Family family);

// Gives the path of a MaxMind DB fixture that make-mmdb-fixtures.pl wrote at build time.
std::string MmdbFixture(const std::string &name);

// Runs `command` with /bin/sh, its stdout and stderr going to one text; gives the exit
// status (or -1 when it did not exit normally) and the text.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult RunCommand(const std::string &command);

}  // namespace writer_test
