// libGeoIP's built-in country table, the only source of the one-byte country ids stored in
// city records. The table is fixed at the library's build, so a data set can hold codes it
// lacks; those are reported by the caller, never guessed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace geoip_city_writer {

// Caches GeoIP_id_by_code for two-character codes; cheap to copy, no resources.
class CountryTable {
 public:
  CountryTable();

  // Takes a country code as it appears in the input (case matters: "DE", not "de").
  // Gives its id in GeoIP_country_code[], or nothing when the code is not exactly two
  // characters or libGeoIP does not know it. "--" (id 0, "no country") gives nothing too.
  std::optional<std::uint8_t> IdOf(std::string_view code) const;

  // Gives the library's static text for `id` (e.g. "DE"); never null.
  static const char *CodeOf(std::uint8_t id);

 private:
  // Index: first char * 256 + second char; value: id, 0 for unknown.
  std::array<std::uint8_t, 65536> ids_{};
};

}  // namespace geoip_city_writer
