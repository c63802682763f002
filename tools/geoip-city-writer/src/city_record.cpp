#include "city_record.hpp"

#include <cmath>
#include <cstring>

#include "conversion_error.hpp"
#include "country_table.hpp"
#include "database_limits.hpp"

namespace geoip_city_writer {

namespace {

void put_text(std::vector<unsigned char>& out, const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
        throw ConversionError(std::string("city record: the ") + what + " text holds a NUL byte");
    }
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void put_u24(std::vector<unsigned char>& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 16) & 0xFF));
}

std::uint32_t coordinate(double degrees, double limit, const char* what) {
    if (!(degrees >= -limit && degrees <= limit)) {
        throw ConversionError(std::string("city record: ") + what + " " + std::to_string(degrees) +
                              " is outside -" + std::to_string(limit) + " .. " + std::to_string(limit));
    }
    return static_cast<std::uint32_t>(std::lround((degrees + 180.0) * 10000.0));
}

}  // namespace

std::vector<unsigned char> encode_city_record(const CityRecordFields& fields) {
    std::vector<unsigned char> out;
    out.push_back(fields.country_id);
    put_text(out, fields.region, "region");
    put_text(out, fields.city, "city");
    put_text(out, fields.postal_code, "postal code");
    put_u24(out, coordinate(fields.latitude, 90.0, "latitude"));
    put_u24(out, coordinate(fields.longitude, 180.0, "longitude"));
    if (std::strcmp(CountryTable::code_of(fields.country_id), "US") == 0) {
        if (fields.metro_code < 0 || fields.metro_code > 16776 || fields.area_code < 0 || fields.area_code > 999) {
            throw ConversionError("city record: metro code " + std::to_string(fields.metro_code) + " or area code " +
                                  std::to_string(fields.area_code) + " out of range");
        }
        put_u24(out, static_cast<std::uint32_t>(fields.metro_code * 1000 + fields.area_code));
    }
    if (out.size() > kCityRecordMaxBytes) {
        throw ConversionError("city record: " + std::to_string(out.size()) + " bytes, but libGeoIP reads at most " +
                              std::to_string(kCityRecordMaxBytes) + " bytes per record; shorten its texts");
    }
    return out;
}

DataSection build_data_section(const std::vector<Segment>& segments) {
    std::array<bool, 256> used{};
    for (const Segment& segment : segments) {
        if (segment.value != kNoRecord) used[segment.value] = true;
    }
    DataSection data;
    data.bytes.push_back(0);
    for (std::size_t id = 0; id < used.size(); ++id) {
        if (!used[id]) continue;
        CityRecordFields fields;
        fields.country_id = static_cast<std::uint8_t>(id);
        const auto record = encode_city_record(fields);
        data.offset_of[id] = static_cast<std::uint32_t>(data.bytes.size());
        data.bytes.insert(data.bytes.end(), record.begin(), record.end());
    }
    return data;
}

}  // namespace geoip_city_writer
