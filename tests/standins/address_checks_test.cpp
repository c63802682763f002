#include <gtest/gtest.h>

#include "kepanetsdk.h"
#include "kepasdk.h"

namespace {

struct AddressCase {
  const char *text;
  int ipv4;
  int ipv6;
};

TEST(AddressValidation, AcceptsWhatInetPtonAccepts) {
  const AddressCase cases[] = {
      {"192.0.2.1", 1, 0},
      {"0.0.0.0", 1, 0},
      {"255.255.255.255", 1, 0},
      {"256.1.1.1", 0, 0},
      {"1.2.3", 0, 0},
      {"01.2.3.4", 0, 0},
      {"0x7f.0.0.1", 0, 0},
      {" 1.2.3.4", 0, 0},
      {"1.2.3.4 ", 0, 0},
      {"::1", 0, 1},
      {"fe80::1", 0, 1},
      {"2001:db8::", 0, 1},
      {"::ffff:192.0.2.1", 0, 1},
      {"fe80::1%eth0", 0, 0},
      {"2001:db8::/32", 0, 0},
      {"", 0, 0},
      {"localhost", 0, 0},
      {"1:2:3:4:5:6:7:8:9", 0, 0},
  };
  for (const AddressCase &c : cases) {
    EXPECT_EQ(BlTRUVIsIpAddr(c.text), c.ipv4) << c.text;
    EXPECT_EQ(BlTRUVIsv6IpAddrValid(c.text), c.ipv6) << c.text;
  }
  EXPECT_EQ(BlTRUVIsIpAddr(nullptr), 0);
  EXPECT_EQ(BlTRUVIsv6IpAddrValid(nullptr), 0);
}

TEST(AddressClassification, PrivateIPv4Blocks) {
  const std::pair<const char *, int> cases[] = {
      {"10.0.0.0", 1},        {"10.255.255.255", 1},  {"9.255.255.255", 0},   {"11.0.0.0", 0},
      {"172.16.0.0", 1},      {"172.31.255.255", 1},  {"172.15.255.255", 0},  {"172.32.0.0", 0},
      {"192.168.0.0", 1},     {"192.168.255.255", 1}, {"192.167.255.255", 0}, {"192.169.0.0", 0},
      {"127.0.0.1", 1},       {"127.255.255.255", 1}, {"128.0.0.0", 0},       {"169.254.0.1", 1},
      {"169.254.255.255", 1}, {"169.253.255.255", 0}, {"169.255.0.0", 0},     {"192.0.2.1", 0},
      {"8.8.8.8", 0},         {"100.64.0.1", 0},      {"not an address", -1}, {"::1", -1},
  };
  for (const auto &[text, expected] : cases) EXPECT_EQ(KEPANetIsPrivateIP(text), expected) << text;
}

TEST(AddressClassification, IPv6SameSubnetComparesLeadingBits) {
  struct Case {
    const char *first;
    const char *second;
    int prefix;
    int expected;
  };
  const Case cases[] = {
      {"fe80::1", "fe80::1", 10, 1},
      {"fe80::abcd", "fe80::1", 10, 1},
      {"febf:ffff::1", "fe80::1", 10, 1},
      {"fec0::1", "fe80::1", 10, 0},
      {"fe7f::1", "fe80::1", 10, 0},
      {"fd00::1", "fe80::1", 10, 0},
      {"::1", "fe80::1", 10, 0},
      {"2001:db8::1", "2001:db8::2", 127, 0},
      {"2001:db8::1", "2001:db8::2", 126, 1},
      {"::", "ffff::", 0, 1},
      {"::1", "::1", 128, 1},
      {"::1", "::", 128, 0},
      {"::1", "::1", 129, -1},
      {"::1", "::1", -1, -1},
      {"192.0.2.1", "fe80::1", 10, -1},
      {"fe80::1", "bogus", 10, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KEPANetIPv6IsSameSubnet(c.first, c.second, c.prefix), c.expected)
        << c.first << " " << c.second << "/" << c.prefix;
  }
}

}  // namespace
