// Address texts as the writer reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_address.hpp"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;
using geoip_city_writer::format_address;
using geoip_city_writer::parse_address;

TEST(AddressText, ValidTextsAndTheirNumbers) {
    struct Case {
        Family family;
        const char* text;
        Address value;
        const char* canonical;
    };
    const Address mapped = Address{0xFFFF} << 32;
    const std::vector<Case> cases = {
        {Family::ipv4, "0.0.0.0", 0, "0.0.0.0"},
        {Family::ipv4, "1.2.3.4", 0x01020304, "1.2.3.4"},
        {Family::ipv4, "255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
        {Family::ipv6, "::", 0, "::"},
        {Family::ipv6, "::1", 1, "::1"},
        {Family::ipv6, "2001:DB8::0:1", (Address{0x20010DB8} << 96) | 1, "2001:db8::1"},
        {Family::ipv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ~Address{0}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {Family::ipv6, "::ffff:1.2.3.4", mapped | 0x01020304, "::ffff:1.2.3.4"},
        {Family::ipv6, "1.2.3.4", mapped | 0x01020304, "::ffff:1.2.3.4"},
    };
    for (const auto& c : cases) {
        const auto value = parse_address(c.text, c.family);
        ASSERT_TRUE(value) << c.text;
        EXPECT_TRUE(*value == c.value) << c.text;
        EXPECT_EQ(format_address(*value, c.family), c.canonical);
    }
}

TEST(AddressText, InvalidTextsAreRefused) {
    struct Case {
        Family family;
        const char* text;
    };
    const std::string too_long(80, '1');
    const std::vector<Case> cases = {
        {Family::ipv4, ""},          {Family::ipv4, "1.2.3"},         {Family::ipv4, "1.2.3.4.5"},
        {Family::ipv4, "256.0.0.1"}, {Family::ipv4, "1.2.3.-1"},      {Family::ipv4, "::1"},
        {Family::ipv4, "1.2.3.4 "},  {Family::ipv4, "0x01.2.3.4"},    {Family::ipv6, "1::2::3"},
        {Family::ipv6, "12345::"},   {Family::ipv6, "2001:db8::/32"}, {Family::ipv6, "fe80::1%eth0"},
        {Family::ipv6, too_long.c_str()},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_address(c.text, c.family)) << c.text;
}

}  // namespace
