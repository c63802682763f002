#include "country_table.h"

#include <GeoIP.h>

namespace geoip_city_writer {

CountryTable::CountryTable() {
  const unsigned count = GeoIP_num_countries();
  // Walk the table backwards so that a code listed twice (libGeoIP lists "O1" twice)
  // resolves to its first index, as GeoIP_id_by_code does.
  for (unsigned id = count; id-- > 1;) {
    const char *code = GeoIP_country_code[id];
    if (code[0] == '\0' || code[1] == '\0' || code[2] != '\0') continue;
    const auto index =
        static_cast<unsigned char>(code[0]) * 256u + static_cast<unsigned char>(code[1]);
    ids_[index] = static_cast<std::uint8_t>(id);
  }
}

std::optional<std::uint8_t> CountryTable::IdOf(std::string_view code) const {
  if (code.size() != 2) return std::nullopt;
  const auto index =
      static_cast<unsigned char>(code[0]) * 256u + static_cast<unsigned char>(code[1]);
  const std::uint8_t id = ids_[index];
  if (id == 0) return std::nullopt;
  return id;
}

const char *CountryTable::CodeOf(std::uint8_t id) { return GeoIP_country_code[id]; }

}  // namespace geoip_city_writer
