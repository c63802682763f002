#include "kepanetsdk.h"

#include <arpa/inet.h>

#include <cstdint>

#define KEPA_EXPORT __attribute__((visibility("default")))

namespace {

struct Block {
  uint32_t network;
  int prefix_length;
};

constexpr Block kPrivateBlocks[] = {
    {0x0A000000u, 8},   // 10.0.0.0/8
    {0xAC100000u, 12},  // 172.16.0.0/12
    {0xC0A80000u, 16},  // 192.168.0.0/16
    {0x7F000000u, 8},   // 127.0.0.0/8
    {0xA9FE0000u, 16},  // 169.254.0.0/16
};

}  // namespace

extern "C" {

KEPA_EXPORT int KEPANetIsPrivateIP(const char *text) {
  in_addr address;
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return -1;
  const uint32_t host = ntohl(address.s_addr);
  for (const Block &block : kPrivateBlocks) {
    const uint32_t mask = ~uint32_t{0} << (32 - block.prefix_length);
    if ((host & mask) == block.network) return 1;
  }
  return 0;
}

KEPA_EXPORT int KEPANetIPv6IsSameSubnet(const char *first, const char *second, int prefix_length) {
  in6_addr a;
  in6_addr b;
  if (first == nullptr || second == nullptr || prefix_length < 0 || prefix_length > 128 ||
      inet_pton(AF_INET6, first, &a) != 1 || inet_pton(AF_INET6, second, &b) != 1) {
    return -1;
  }
  int bits = prefix_length;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a.s6_addr[i] & mask) != (b.s6_addr[i] & mask)) return 0;
  }
  return 1;
}

}  // extern "C"
