// Fuzz target: the GeoIP writer's input. The first byte chooses the family (bit 0: IPv6)
// and --allow-unknown-codes (bit 1); the rest is range CSV text. When the writer accepts
// it, the database it makes is opened with the real libGeoIP, which must give the
// edition of the family and, for the first and last address of every range (up to 64
// ranges), the range's country (no record for codes libGeoIP lacks, which are left out).
#include <GeoIP.h>
#include <GeoIPCity.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "database_file.h"
#include "range_csv.h"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "writer_fuzzer: %s\n", what.c_str());
  std::abort();
}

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  geoip_city_writer::ConversionOptions options;
  options.family = (data[0] & 1) != 0 ? Family::kIpv6 : Family::kIpv4;
  options.allow_unknown_codes = (data[0] & 2) != 0;
  std::istringstream in(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));

  static const geoip_city_writer::CountryTable countries;
  geoip_city_writer::RangeTable table;
  table.family = options.family;
  geoip_city_writer::ErrorList errors;
  try {
    geoip_city_writer::ReadRangeCsv(in, "fuzz", countries, table, errors);
  } catch (const geoip_city_writer::ConversionError &) {
    return 0;
  }
  if (!errors.Empty()) return 0;
  const geoip_city_writer::RangeTable ranges = table;

  std::vector<unsigned char> bytes;
  try {
    geoip_city_writer::ConversionSummary summary;
    bytes = geoip_city_writer::DatabaseBytes(
        geoip_city_writer::BuildDatabase(std::move(table), options, summary));
  } catch (const geoip_city_writer::ConversionError &) {
    return 0;
  }

  const int fd = memfd_create("writer_fuzzer", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    Fail("write failed");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  GeoIP *database = GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  close(fd);
  if (database == nullptr) Fail("libGeoIP cannot open the written database");
  const int edition = GeoIP_database_edition(database);
  if (edition !=
      (options.family == Family::kIpv4 ? GEOIP_CITY_EDITION_REV1 : GEOIP_CITY_EDITION_REV1_V6)) {
    Fail("wrong edition " + std::to_string(edition));
  }
  size_t checked = 0;
  for (const geoip_city_writer::AddressRange &range : ranges.ranges) {
    if (++checked > 64) break;
    const std::string wanted = range.country_id == 0
                                   ? "(none)"
                                   : geoip_city_writer::CountryTable::CodeOf(range.country_id);
    for (const Address address : {range.first, range.last}) {
      // libGeoIP rewrites Teredo addresses (2001:0::/32) before the lookup.
      if (options.family == Family::kIpv6 && (address >> 96) == 0x20010000u) continue;
      const std::string got = Lookup(database, address, options.family);
      if (got != wanted) {
        Fail(geoip_city_writer::FormatAddress(address, options.family) + ": expected " + wanted +
             ", libGeoIP gives " + got);
      }
    }
  }
  GeoIP_delete(database);
  return 0;
}
