#include "network_address.h"

#include <arpa/inet.h>

namespace login_watch {

bool IsIpv4Address(const std::string &text) {
  unsigned char address[sizeof(struct in_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool IsIpv6Address(const std::string &text) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool IsPortNumber(const std::string &text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= 65535;
}

}  // namespace login_watch
