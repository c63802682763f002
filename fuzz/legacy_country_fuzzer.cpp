// Fuzz target: the GeoIP writer's legacy Country input. The first byte chooses the output
// family (bit 0: IPv6); the rest is the legacy database, read by the writer's own reader.
// Every input ends within the walk's bound (a crafted tree of shared nodes fails with its
// message). When the writer accepts the file, for the first and last address of every
// range (up to 64 ranges):
//   - libGeoIP, asked for that address in the input file itself (its Country lookup), gives
//     the range's code;
//   - libGeoIP, on the database image written from the ranges, gives that code too.
#include <GeoIP.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "image_check.h"
#include "legacy_country_input.h"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

struct GeoIPCloser {
  void operator()(GeoIP *gi) const { GeoIP_delete(gi); }
};

// Checks the first 64 ranges against libGeoIP's Country lookup in the input file.
void CheckAgainstTheFile(const std::string &path, const geoip_city_writer::RangeTable &ranges) {
  const std::unique_ptr<GeoIP, GeoIPCloser> gi(
      GeoIP_open(path.c_str(), GEOIP_STANDARD | GEOIP_SILENCE));
  if (!gi) fuzz_check::Fail("libGeoIP cannot open a file the writer read");
  std::size_t checked = 0;
  for (const geoip_city_writer::AddressRange &range : ranges.ranges) {
    if (++checked > 64) break;
    const std::string wanted = geoip_city_writer::CountryTable::CodeOf(range.country_id);
    for (const Address address : {range.first, range.last}) {
      if (ranges.family == Family::kIpv6 && (address >> 96) == 0x20010000u) continue;  // Teredo
      const std::string text = geoip_city_writer::FormatAddress(address, ranges.family);
      const char *code = ranges.family == Family::kIpv4
                             ? GeoIP_country_code_by_addr(gi.get(), text.c_str())
                             : GeoIP_country_code_by_addr_v6(gi.get(), text.c_str());
      if (code == nullptr || wanted != code) {
        fuzz_check::Fail(text + ": the range says " + wanted + ", libGeoIP gives " +
                         (code == nullptr ? "(none)" : code));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  geoip_city_writer::ConversionOptions options;
  options.family = (data[0] & 1) != 0 ? Family::kIpv6 : Family::kIpv4;
  const fuzz_check::MemoryFile input(data + 1, size - 1);
  if (!geoip_city_writer::LegacyEditionOf(input.Path())) return 0;

  geoip_city_writer::RangeTable table;
  table.family = options.family;
  geoip_city_writer::ErrorList errors;
  geoip_city_writer::ReadLegacyCountryDb(input.Path(), table, errors);
  if (!errors.Empty()) return 0;
  CheckAgainstTheFile(input.Path(), table);
  fuzz_check::CheckWrittenDatabase(std::move(table), options);
  return 0;
}
