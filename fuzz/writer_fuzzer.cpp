// Fuzz target: the GeoIP writer's input. The first byte chooses the family (bit 0: IPv6)
// and --allow-unknown-codes (bit 1); the rest is range CSV text. When the writer accepts
// it, the database it makes is opened with the real libGeoIP, which must give the
// edition of the family and, for the first and last address of every range (up to 64
// ranges), the range's country (no record for codes libGeoIP lacks, which are left out).
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "image_check.h"
#include "range_csv.h"

using geoip_city_writer::Family;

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
  fuzz_check::CheckWrittenDatabase(std::move(table), options);
  return 0;
}
