#include "geo/local_address.h"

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

bool IsLocalAddress(const std::string &address, AddressFamily family) {
  const char *text = address.c_str();
  switch (family) {
    case AddressFamily::kIpv4: return KEPANetIsPrivateIP(text) == 1;
    case AddressFamily::kIpv6: return KEPANetIPv6IsSameSubnet(text, "fe80::1", 10) == 1;
    case AddressFamily::kNotAnAddress:
    case AddressFamily::kUnjudged: break;
  }
  throw PluginFailure("no address");
}

}  // namespace abnormal_login
