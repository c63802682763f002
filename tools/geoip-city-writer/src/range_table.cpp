#include "range_table.hpp"

namespace geoip_city_writer {

std::string RangeTable::where(SourceLine at) const {
    const std::string& name = at.source < sources.size() ? sources[at.source] : std::string("<input>");
    if (at.line == 0) return name;
    return name + ":" + std::to_string(at.line);
}

}  // namespace geoip_city_writer
