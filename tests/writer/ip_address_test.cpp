// Address texts as the writer reads them.
#include "ip_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;
using geoip_city_writer::FormatAddress;
using geoip_city_writer::ParseAddress;

TEST(AddressText, ValidTextsAndTheirNumbers) {
  struct Case {
    Family family;
    const char *text;
    Address value;
    const char *canonical;
  };
  const Address mapped = Address{0xFFFF} << 32;
  const std::vector<Case> cases = {
      {Family::kIpv4, "0.0.0.0", 0, "0.0.0.0"},
      {Family::kIpv4, "1.2.3.4", 0x01020304, "1.2.3.4"},
      {Family::kIpv4, "255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
      {Family::kIpv6, "::", 0, "::"},
      {Family::kIpv6, "::1", 1, "::1"},
      {Family::kIpv6, "2001:DB8::0:1", (Address{0x20010DB8} << 96) | 1, "2001:db8::1"},
      {Family::kIpv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ~Address{0},
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {Family::kIpv6, "::ffff:1.2.3.4", mapped | 0x01020304, "::ffff:1.2.3.4"},
      {Family::kIpv6, "1.2.3.4", mapped | 0x01020304, "::ffff:1.2.3.4"},
  };
  for (const auto &c : cases) {
    const auto value = ParseAddress(c.text, c.family);
    ASSERT_TRUE(value) << c.text;
    EXPECT_TRUE(*value == c.value) << c.text;
    EXPECT_EQ(FormatAddress(*value, c.family), c.canonical);
  }
}

TEST(AddressText, InvalidTextsAreRefused) {
  struct Case {
    Family family;
    const char *text;
  };
  const std::string too_long(80, '1');
  const std::vector<Case> cases = {
      {Family::kIpv4, ""},
      {Family::kIpv4, "1.2.3"},
      {Family::kIpv4, "1.2.3.4.5"},
      {Family::kIpv4, "256.0.0.1"},
      {Family::kIpv4, "1.2.3.-1"},
      {Family::kIpv4, "::1"},
      {Family::kIpv4, "1.2.3.4 "},
      {Family::kIpv4, "0x01.2.3.4"},
      {Family::kIpv6, "1::2::3"},
      {Family::kIpv6, "12345::"},
      {Family::kIpv6, "2001:db8::/32"},
      {Family::kIpv6, "fe80::1%eth0"},
      {Family::kIpv6, too_long.c_str()},
  };
  for (const auto &c : cases) EXPECT_FALSE(ParseAddress(c.text, c.family)) << c.text;
}

}  // namespace
