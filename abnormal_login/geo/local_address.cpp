#include "geo/local_address.h"

#include <arpa/inet.h>

#include "failure.h"
#include "platform/system_utilities.h"

namespace abnormal_login {

AddressFamily FamilyOf(const std::string &address) {
  const char *text = address.c_str();
  const int ipv4 = BlTRUVIsIpAddr(text);
  if (ipv4 == 1) return AddressFamily::kIpv4;
  const int ipv6 = BlTRUVIsv6IpAddrValid(text);
  if (ipv6 == 1) return AddressFamily::kIpv6;
  // Intake accepts any non-zero answer of the address checks.
  return ipv4 != 0 || ipv6 != 0 ? AddressFamily::kUnjudged : AddressFamily::kNotAnAddress;
}

namespace {

// Whether the IPv6 address `text` lies in the block of `network`/`prefix_length`, as the
// appliance's subnet test decides.
bool InBlock(const char *text, const char *network, int prefix_length) {
  return KEPANetIPv6IsSameSubnet(text, network, prefix_length) == 1;
}

// The IPv4 part of `text`, an IPv4-mapped IPv6 address (::ffff:0:0/96), in dotted form,
// for the appliance's private-address test; false when the text does not convert (the
// appliance's IPv6 check may accept forms that inet_pton does not).
bool MappedIpv4(const char *text, char (&ipv4)[INET_ADDRSTRLEN]) {
  in6_addr address;
  return inet_pton(AF_INET6, text, &address) == 1 &&
         inet_ntop(AF_INET, &address.s6_addr[12], ipv4, sizeof ipv4) != nullptr;
}

// An IPv6 address is local in the link-local block and at the loopback address; an
// IPv4-mapped one (a dual-stack service reports its IPv4 peers so) exactly when its IPv4
// part is a private address.
bool IsLocalIpv6(const char *text) {
  if (InBlock(text, "fe80::1", 10) || InBlock(text, "::1", 128)) return true;
  char ipv4[INET_ADDRSTRLEN];
  return InBlock(text, "::ffff:0.0.0.0", 96) && MappedIpv4(text, ipv4) &&
         KEPANetIsPrivateIP(ipv4) == 1;
}

}  // namespace

bool IsLocalAddress(const std::string &address, AddressFamily family) {
  const char *text = address.c_str();
  switch (family) {
    case AddressFamily::kIpv4: return KEPANetIsPrivateIP(text) == 1;
    case AddressFamily::kIpv6: return IsLocalIpv6(text);
    case AddressFamily::kNotAnAddress:
    case AddressFamily::kUnjudged: break;
  }
  throw PluginFailure("no address");
}

}  // namespace abnormal_login
