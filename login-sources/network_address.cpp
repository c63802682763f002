/*
 * Checks address and port texts with inet_pton and digit tests, and rewrites IPv4-mapped IPv6
 * addresses as plain IPv4.
 */
#include "network_address.h"

#include <arpa/inet.h>

namespace login_watch {

// inet_pton reads a C string: a text with a NUL byte would be judged by its part before it.
bool IsIpv4Address(const std::string &text) {
  unsigned char address[sizeof(struct in_addr)];
  return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool IsIpv6Address(const std::string &text) {
  unsigned char address[sizeof(struct in6_addr)];
  return text.find('\0') == std::string::npos && inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::string ClientAddress(const std::string &text) {
  in6_addr address{};
  if (text.find(':') == std::string::npos || !IsIpv6Address(text) ||
      inet_pton(AF_INET6, text.c_str(), &address) != 1 || !IN6_IS_ADDR_V4MAPPED(&address)) {
    return text;
  }
  char ipv4[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address.s6_addr[12], ipv4, sizeof ipv4) == nullptr) return text;
  return ipv4;
}

bool IsPortNumber(const std::string &text) {
  // Five digits keep the value at 99999 or less, so the sum cannot overflow before the range test.
  // Leading zeros are accepted: "00022" is 22.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= 65535;
}

}  // namespace login_watch
