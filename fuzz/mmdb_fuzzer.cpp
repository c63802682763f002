// Fuzz target: the GeoIP writer's MaxMind DB input. The first byte chooses the output
// family (bit 0: IPv6); the rest is the .mmdb file, read through the real libmaxminddb.
// Every input ends within the walk's bound (a crafted tree of shared nodes fails with its
// message, it does not run for hours). When the writer accepts the file, for the first and
// last address of every range (up to 64 ranges):
//   - libmaxminddb, asked for that address in a tree of the output's family, gives a
//     record with the range's code (the range comes from that record);
//   - libGeoIP, on the database image written from the ranges, gives that code (no record
//     for codes it lacks, which --allow-unknown-codes leaves out).
#include <arpa/inet.h>
#include <maxminddb.h>

#include <cstdint>
#include <string>
#include <utility>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "image_check.h"
#include "maxmind_db_input.h"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

// The code libmaxminddb gives for `address` (of the tree's own family), "(none)" without
// data, "(error)" when the lookup fails.
std::string MaxMindCode(MMDB_s &db, Address address, Family family) {
  sockaddr_storage storage{};
  if (family == Family::kIpv4) {
    auto *in = reinterpret_cast<sockaddr_in *>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(static_cast<std::uint32_t>(address));
  } else {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    in6->sin6_family = AF_INET6;
    for (int i = 0; i < 16; ++i)
      in6->sin6_addr.s6_addr[i] = static_cast<std::uint8_t>(address >> (8 * (15 - i)));
  }
  int error = 0;
  const MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(&db, reinterpret_cast<sockaddr *>(&storage), &error);
  if (error != MMDB_SUCCESS) return "(error)";
  if (!result.found_entry) return "(none)";
  try {
    return geoip_city_writer::MaxMindCountryCode(result.entry).value_or("(no code)");
  } catch (const geoip_city_writer::ConversionError &) {
    return "(error)";
  }
}

// Checks the first 64 ranges against the file through libmaxminddb, when the tree is of
// the output's family (an IPv4 output from an IPv6 tree merges two of its subtrees).
void CheckAgainstTheFile(const std::string &path, const geoip_city_writer::RangeTable &ranges) {
  MMDB_s db{};
  if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS)
    fuzz_check::Fail("libmaxminddb cannot open a file the writer read");
  const bool same_family = db.metadata.ip_version == (ranges.family == Family::kIpv4 ? 4 : 6);
  std::size_t checked = 0;
  for (const geoip_city_writer::AddressRange &range : ranges.ranges) {
    if (!same_family || ++checked > 64) break;
    const std::string wanted = geoip_city_writer::CountryTable::CodeOf(range.country_id);
    for (const Address address : {range.first, range.last}) {
      const std::string got = MaxMindCode(db, address, ranges.family);
      if (range.country_id != 0 ? got != wanted : got.size() != 2) {
        fuzz_check::Fail(geoip_city_writer::FormatAddress(address, ranges.family) +
                         ": the range says " + wanted + ", libmaxminddb gives " + got);
      }
    }
  }
  MMDB_close(&db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  geoip_city_writer::ConversionOptions options;
  options.family = (data[0] & 1) != 0 ? Family::kIpv6 : Family::kIpv4;
  options.allow_unknown_codes = true;
  const fuzz_check::MemoryFile input(data + 1, size - 1);
  if (!geoip_city_writer::IsMaxMindDb(input.Path())) return 0;

  static const geoip_city_writer::CountryTable countries;
  geoip_city_writer::RangeTable table;
  table.family = options.family;
  geoip_city_writer::ErrorList errors;
  geoip_city_writer::ReadMaxMindDb(input.Path(), countries, table, errors);
  if (!errors.Empty()) return 0;
  CheckAgainstTheFile(input.Path(), table);
  fuzz_check::CheckWrittenDatabase(std::move(table), options);
  return 0;
}
