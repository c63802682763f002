#include "database_limits.h"

#include <string>

#include "conversion_error.h"

namespace geoip_city_writer {

void RequireRecordSpace(std::uint64_t node_count, std::uint64_t data_size) {
  if (node_count < kRecordValueLimit && data_size < kRecordValueLimit &&
      node_count + data_size < kRecordValueLimit) {
    return;
  }
  throw ConversionError("the data does not fit the City Rev 1 format: the search tree needs " +
                        std::to_string(node_count) + " nodes and the data section " +
                        std::to_string(data_size) + " bytes, but their sum must stay below 2^24 (" +
                        std::to_string(kRecordValueLimit) +
                        ") for 24-bit records; split the data or align range boundaries");
}

}  // namespace geoip_city_writer
