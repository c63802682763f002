#include "range_table.h"

namespace geoip_city_writer {

std::string RangeTable::Where(SourceLine at) const {
  const std::string &name = sources.at(at.source);
  if (at.line == 0) return name;
  return name + ":" + std::to_string(at.line);
}

}  // namespace geoip_city_writer
