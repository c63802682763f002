// Whether a client address belongs to a local network.
#pragma once

#include <string>

namespace abnormal_login {

// True for a private IPv4 address (as the appliance's KEPANetIsPrivateIP decides) and for
// an IPv6 address in the link-local block fe80::/10. Raises std::exception, without a log
// line, when `address` is neither an IPv4 nor a valid IPv6 address. Keeps no state.
bool IsLocalAddress(const std::string &address);

}  // namespace abnormal_login
