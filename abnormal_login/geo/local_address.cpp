#include "geo/local_address.h"

#include <exception>

#include "platform/system_utilities.h"

namespace abnormal_login {

bool IsLocalAddress(const std::string &address) {
  const char *text = address.c_str();
  if (BlTRUVIsIpAddr(text) == 1) return KEPANetIsPrivateIP(text) == 1;
  if (BlTRUVIsv6IpAddrValid(text) != 1) throw std::exception();
  return KEPANetIPv6IsSameSubnet(text, "fe80::1", 10) == 1;
}

}  // namespace abnormal_login
