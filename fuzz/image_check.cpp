#include "image_check.h"

#include <GeoIP.h>
#include <GeoIPCity.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "conversion_error.h"
#include "country_table.h"
#include "database_file.h"
#include "ip_address.h"

namespace fuzz_check {

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

std::string Lookup(GeoIP *database, Address address, Family family) {
  const std::string text = geoip_city_writer::FormatAddress(address, family);
  GeoIPRecord *record = family == Family::kIpv4 ? GeoIP_record_by_addr(database, text.c_str())
                                                : GeoIP_record_by_addr_v6(database, text.c_str());
  if (record == nullptr) return "(none)";
  std::string code = record->country_code != nullptr ? record->country_code : "(null code)";
  GeoIPRecord_delete(record);
  return code;
}

}  // namespace

void Fail(const std::string &what) {
  std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
  std::abort();
}

MemoryFile::MemoryFile(const void *bytes, std::size_t size)
    : fd_(memfd_create("fuzz_input", MFD_CLOEXEC)) {
  if (fd_ < 0) Fail("memfd_create failed");
  if (size > 0 && write(fd_, bytes, size) != static_cast<ssize_t>(size)) Fail("write failed");
}

MemoryFile::~MemoryFile() { close(fd_); }

std::string MemoryFile::Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

void CheckImageAnswers(const std::vector<unsigned char> &image,
                       const geoip_city_writer::RangeTable &ranges) {
  const Family family = ranges.family;
  const MemoryFile file(image.data(), image.size());
  GeoIP *database = GeoIP_open(file.Path().c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  if (database == nullptr) Fail("libGeoIP cannot open the written database");
  const int edition = GeoIP_database_edition(database);
  if (edition != (family == Family::kIpv4 ? GEOIP_CITY_EDITION_REV1 : GEOIP_CITY_EDITION_REV1_V6))
    Fail("wrong edition " + std::to_string(edition));
  std::size_t checked = 0;
  for (const geoip_city_writer::AddressRange &range : ranges.ranges) {
    if (++checked > 64) break;
    const std::string wanted = range.country_id == 0
                                   ? "(none)"
                                   : geoip_city_writer::CountryTable::CodeOf(range.country_id);
    for (const Address address : {range.first, range.last}) {
      if (family == Family::kIpv6 && (address >> 96) == 0x20010000u) continue;
      const std::string got = Lookup(database, address, family);
      if (got != wanted) {
        Fail(geoip_city_writer::FormatAddress(address, family) + ": expected " + wanted +
             ", libGeoIP gives " + got);
      }
    }
  }
  GeoIP_delete(database);
}

void CheckWrittenDatabase(geoip_city_writer::RangeTable table,
                          const geoip_city_writer::ConversionOptions &options) {
  const geoip_city_writer::RangeTable ranges = table;
  std::vector<unsigned char> bytes;
  try {
    geoip_city_writer::ConversionSummary summary;
    bytes = geoip_city_writer::DatabaseBytes(
        geoip_city_writer::BuildDatabase(std::move(table), options, summary));
  } catch (const geoip_city_writer::ConversionError &) {
    return;
  }
  CheckImageAnswers(bytes, ranges);
}

}  // namespace fuzz_check
