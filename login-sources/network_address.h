// The checks that the parsers make of the address and port texts that a daemon logged,
// and the form in which a client's address reaches the plugin.
#pragma once

#include <string>

namespace login_watch {

// Whether `text` is an IPv4 address in dotted form (inet_pton AF_INET), all of it (a NUL
// byte in it makes it none).
bool IsIpv4Address(const std::string &text);
// Whether `text` is an IPv6 address (inet_pton AF_INET6; no brackets, no zone), all of it.
bool IsIpv6Address(const std::string &text);
// The client address that a daemon logged as `text`, as the plugin gets it: an
// IPv4-mapped IPv6 address ("::ffff:203.0.113.9", as a daemon listening on IPv6 logs an
// IPv4 client) as its IPv4 form ("203.0.113.9"), so that one client is one address over
// every protocol; any other text as it is.
std::string ClientAddress(const std::string &text);
// Whether `text` is a port number: 1 to 5 decimal digits, 0 to 65535, nothing else.
bool IsPortNumber(const std::string &text);

}  // namespace login_watch
