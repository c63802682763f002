#include "city_record.h"

#include <cstring>

#include "country_table.h"
#include "database_limits.h"
#include "little_endian.h"

namespace geoip_city_writer {

namespace {

constexpr std::uint32_t kZeroDegrees = 180 * 10000;  // a coordinate of 0 degrees, as stored
constexpr std::size_t kLongestRecordBytes = 13;      // the "US" record
static_assert(kLongestRecordBytes <= kCityRecordMaxBytes, "a record must fit libGeoIP's buffer");

}  // namespace

std::vector<unsigned char> EncodeCityRecord(std::uint8_t country_id) {
  std::vector<unsigned char> out;
  out.reserve(kLongestRecordBytes);
  out.push_back(country_id);
  out.insert(out.end(), {0, 0, 0});  // region, city and postal code: empty texts
  PutU24(out, kZeroDegrees);         // latitude
  PutU24(out, kZeroDegrees);         // longitude
  if (std::strcmp(CountryTable::CodeOf(country_id), "US") == 0)
    PutU24(out, 0);  // metro and area code
  return out;
}

DataSection BuildDataSection(const std::vector<Segment> &segments) {
  std::array<bool, 256> used{};
  for (const Segment &segment : segments) {
    if (segment.value != kNoRecordValue) used[segment.value] = true;
  }
  DataSection data;
  data.bytes.push_back(0);
  for (std::size_t id = 0; id < used.size(); ++id) {
    if (!used[id]) continue;
    const auto record = EncodeCityRecord(static_cast<std::uint8_t>(id));
    data.offset_of[id] = static_cast<std::uint32_t>(data.bytes.size());
    data.bytes.insert(data.bytes.end(), record.begin(), record.end());
  }
  return data;
}

}  // namespace geoip_city_writer
