// Logins from local addresses: not analysed, no file touched, no country looked up.
#include <filesystem>

#include "plugin_test.h"

namespace testing_ground {
namespace {

struct AddressCase {
  const char *ip;
  bool local;
};

class LocalAddressTest : public PluginTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(LocalAddressTest, LocalLoginsNeverReachTheStore) {
  // Without GeoIP files a non-local address still reaches the store, with its line 64.
  RemoveTree(Paths().root + "/usr");
  EXPECT_TRUE(Analyze(MakeEvent({field::ip = GetParam().ip})));
  const bool reached_store = std::filesystem::exists(Paths().database);
  EXPECT_EQ(reached_store, !GetParam().local);
  EXPECT_EQ(faults::Calls("GeoIP_open"), GetParam().local ? 0u : 1u);
  EXPECT_EQ(CapturedLog().empty(), GetParam().local);
}

const AddressCase kAddresses[] = {
    {"fe80::1", true},
    {"fe80::abcd", true},
    {"febf:ffff::1", true},
    {"fec0::1", false},
    {"fe7f::1", false},
    {"fd00::1", false},
    {"::1", true},
    {"::2", false},
    {"10.0.0.1", true},
    {"172.16.5.4", true},
    {"172.31.255.255", true},
    {"192.168.0.1", true},
    {"127.0.0.1", true},
    {"169.254.1.1", true},
    {"172.32.0.1", false},
    {"192.0.2.1", false},
    {"11.0.0.1", false},
    // IPv4-mapped IPv6 addresses, as a dual-stack service reports its IPv4 peers: local
    // exactly when their IPv4 part is, in whichever form they are written.
    {"::ffff:10.0.0.5", true},
    {"::ffff:192.168.1.1", true},
    {"::ffff:127.0.0.1", true},
    {"::FFFF:172.16.0.1", true},
    {"0:0:0:0:0:ffff:10.0.0.5", true},
    {"::ffff:a00:5", true},
    {"::ffff:192.0.2.1", false},
    {"::ffff:11.0.0.1", false},
    {"::ffff:172.32.0.1", false},
    // Other IPv6 forms of an IPv4 address are not mapped addresses.
    {"::10.0.0.5", false},
    {"64:ff9b::10.0.0.5", false},
    {"::ffff:0:10.0.0.5", false},
};

INSTANTIATE_TEST_SUITE_P(Addresses, LocalAddressTest, ::testing::ValuesIn(kAddresses));

}  // namespace
}  // namespace testing_ground
