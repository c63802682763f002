// The checks the writer's fuzz targets share: a file in memory, and the written database
// image read back by the real libGeoIP.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "conversion.h"
#include "range_table.h"

namespace fuzz_check {

// Writes `what` to stderr after the target's name and aborts, so libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string &what);

// A file of the given bytes in memory (memfd), named by its /proc/self/fd path; closed on
// destruction. Aborts when it cannot be made.
class MemoryFile {
 public:
  MemoryFile(const void *bytes, std::size_t size);
  ~MemoryFile();
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  std::string Path() const;

 private:
  int fd_;
};

// Opens `image` (a database's bytes) with libGeoIP and aborts unless it is the City
// edition of ranges.family and gives, for the first and last address of each of the first
// 64 ranges, the range's country (no record for country id 0, a code libGeoIP lacks).
// Teredo addresses (2001:0::/32) are skipped: libGeoIP rewrites them before its lookup.
void CheckImageAnswers(const std::vector<unsigned char> &image,
                       const geoip_city_writer::RangeTable &ranges);

// Builds the database from `table` (BuildDatabase, DatabaseBytes) and checks it with
// CheckImageAnswers; an input the build refuses (ConversionError) is no failure.
void CheckWrittenDatabase(geoip_city_writer::RangeTable table,
                          const geoip_city_writer::ConversionOptions &options);

}  // namespace fuzz_check
