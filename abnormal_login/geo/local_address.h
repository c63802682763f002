// What a client address is: its family, as the appliance's address checks say, and
// whether it belongs to a local network. Intake asks both once per event and carries the
// answers in the LoginEvent.
#pragma once

#include <string>

namespace abnormal_login {

// The family of an address text, from BlTRUVIsIpAddr and BlTRUVIsv6IpAddrValid.
enum class AddressFamily {
  kNotAnAddress,  // both checks give 0: intake refuses the event
  kIpv4,          // BlTRUVIsIpAddr gives 1
  kIpv6,          // BlTRUVIsIpAddr gives another value, BlTRUVIsv6IpAddrValid gives 1
  kUnjudged,      // neither gives 1, one gives another non-zero value (possible with the
                  // appliance's own library): an address to intake, none to the local test
};

// The family of `address`: the text up to its first NUL, as the checks see it. Keeps no
// state and raises nothing.
AddressFamily FamilyOf(const std::string &address);

// True for a private IPv4 address (as the appliance's KEPANetIsPrivateIP decides), for an
// IPv6 address in the link-local block fe80::/10, for the IPv6 loopback address ::1, and
// for an IPv4-mapped IPv6 address (::ffff:a.b.c.d) whose IPv4 part is private by the same
// test; other IPv6 addresses are not local. `family` is FamilyOf(address).
// Raises PluginFailure("no address"), without a log line, when the family is
// kNotAnAddress or kUnjudged. Keeps no state.
bool IsLocalAddress(const std::string &address, AddressFamily family);

}  // namespace abnormal_login
