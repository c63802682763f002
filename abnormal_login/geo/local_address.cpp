#include "geo/local_address.h"

#include "failure.h"
#include "platform/system_utilities.h"

namespace abnormal_login {

bool IsLocalAddress(const std::string &address) {
  const char *text = address.c_str();
  if (BlTRUVIsIpAddr(text) == 1) return KEPANetIsPrivateIP(text) == 1;
  // Intake accepts any non-zero answer of the address checks; a text that neither check
  // answers with exactly 1 (possible with the appliance's own library) is not judged.
  if (BlTRUVIsv6IpAddrValid(text) != 1) throw PluginFailure("no address");
  return KEPANetIPv6IsSameSubnet(text, "fe80::1", 10) == 1;
}

}  // namespace abnormal_login
