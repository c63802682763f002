// The limits of the City Rev 1 format that the writer refuses to break.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "city_record.hpp"
#include "conversion.hpp"
#include "conversion_error.hpp"
#include "country_table.hpp"
#include "database_file.hpp"
#include "database_limits.hpp"

namespace {

using geoip_city_writer::ConversionError;

TEST(RecordSpace, NodeCountPlusDataSizeMustStayBelow2To24) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 24;
    struct Case {
        std::uint64_t nodes;
        std::uint64_t data;
        bool fits;
    };
    const std::vector<Case> cases = {
        {1, 11, true},
        {596510, 2504, true},                // about the real IPv4 country data
        {limit - 12, 11, true},              // largest leaf value 2^24 - 2
        {limit - 11, 11, false},             // sum reaches 2^24
        {limit - 1, 1, false},
        {limit, 0, false},
        {0, limit, false},
        {limit * 4, limit * 4, false},       // no wrap-around in the check itself
    };
    for (const auto& c : cases) {
        if (c.fits) {
            EXPECT_NO_THROW(geoip_city_writer::require_record_space(c.nodes, c.data)) << c.nodes << " + " << c.data;
            continue;
        }
        try {
            geoip_city_writer::require_record_space(c.nodes, c.data);
            ADD_FAILURE() << c.nodes << " + " << c.data << " accepted";
        } catch (const ConversionError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(std::to_string(c.nodes) + " nodes"), std::string::npos) << text;
            EXPECT_NE(text.find(std::to_string(c.data) + " bytes"), std::string::npos) << text;
        }
    }
}

// Input far over the limit (random IPv6 boundaries: a node per boundary and level) is
// refused with the node count, as input just over it is.
TEST(RecordSpace, InputFarOverTheLimitIsRefusedWithTheFigures) {
    geoip_city_writer::RangeTable table;
    table.family = geoip_city_writer::Family::ipv6;
    table.sources.push_back("random");
    std::mt19937_64 random(7);
    const std::uint8_t de = geoip_city_writer::CountryTable().id_of("DE").value();
    for (std::uint32_t i = 0; i < 200000; ++i) {
        const geoip_city_writer::Address address = (geoip_city_writer::Address{random()} << 64) | random();
        table.ranges.push_back({address, address, de, {0, i + 1}});
    }
    geoip_city_writer::ConversionSummary summary;
    try {
        geoip_city_writer::build_database(std::move(table), {}, summary);
        FAIL() << "accepted";
    } catch (const ConversionError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("the search tree needs "), std::string::npos) << text;
        EXPECT_NE(text.find(" nodes and the data section "), std::string::npos) << text;
        EXPECT_NE(text.find("below 2^24 (16777216)"), std::string::npos) << text;
    }
}

TEST(RecordSpace, EncodingATooLargeImageWritesNothing) {
    geoip_city_writer::DatabaseImage image;
    image.tree.nodes.resize(geoip_city_writer::kRecordValueLimit - 5);
    image.data.bytes.resize(10);
    bool sink_called = false;
    EXPECT_THROW(geoip_city_writer::encode_database(
                     image, [&](const unsigned char*, std::size_t) { sink_called = true; }),
                 ConversionError);
    EXPECT_FALSE(sink_called);
}

TEST(CityRecord, LengthsAndTheFiftyByteBound) {
    const std::uint8_t us = geoip_city_writer::CountryTable().id_of("US").value();
    const std::uint8_t de = geoip_city_writer::CountryTable().id_of("DE").value();
    struct Case {
        const char* name;
        geoip_city_writer::CityRecordFields fields;
        std::size_t size;  // 0: must be refused
    };
    const std::vector<Case> cases = {
        {"country only", {de, "", "", "", 0, 0, 0, 0}, 10},
        {"US adds metro and area code", {us, "", "", "", 0, 0, 0, 0}, 13},
        {"texts up to exactly 50 bytes", {de, "BE", std::string(33, 'x'), "10115", 52.5, 13.4, 0, 0}, 50},
        {"51 bytes", {de, "BE", std::string(34, 'x'), "10115", 52.5, 13.4, 0, 0}, 0},
        {"US record over 50 bytes", {us, "CA", std::string(33, 'x'), "94016", 0, 0, 807, 415}, 0},
        {"NUL inside a text", {de, "", std::string("a\0b", 3), "", 0, 0, 0, 0}, 0},
        {"latitude beyond the pole", {de, "", "", "", 90.5, 0, 0, 0}, 0},
        {"longitude beyond 180", {de, "", "", "", 0, -180.5, 0, 0}, 0},
        {"metro code too large", {us, "", "", "", 0, 0, 16777, 0}, 0},
        {"area code too large", {us, "", "", "", 0, 0, 0, 1000}, 0},
    };
    for (const auto& c : cases) {
        if (c.size == 0) {
            EXPECT_THROW(geoip_city_writer::encode_city_record(c.fields), ConversionError) << c.name;
        } else {
            EXPECT_EQ(geoip_city_writer::encode_city_record(c.fields).size(), c.size) << c.name;
        }
    }
}

TEST(InfoText, MustBeShortPrintableAscii) {
    EXPECT_NO_THROW(geoip_city_writer::require_valid_info(std::string(90, 'i')));
    EXPECT_THROW(geoip_city_writer::require_valid_info(std::string(91, 'i')), ConversionError);
    EXPECT_THROW(geoip_city_writer::require_valid_info("tab\there"), ConversionError);
    EXPECT_THROW(geoip_city_writer::require_valid_info("caf\xc3\xa9"), ConversionError);
    EXPECT_THROW(geoip_city_writer::require_valid_info(std::string("a\0\0\0b", 5)), ConversionError);
}

}  // namespace
