// The checks that the parsers make of the address and port texts that a daemon logged.
#pragma once

#include <string>

namespace login_watch {

// Whether `text` is an IPv4 address in dotted form (inet_pton AF_INET).
bool IsIpv4Address(const std::string &text);
// Whether `text` is an IPv6 address (inet_pton AF_INET6; no brackets, no zone).
bool IsIpv6Address(const std::string &text);
// Whether `text` is a port number: 1 to 5 decimal digits, 0 to 65535, nothing else.
bool IsPortNumber(const std::string &text);

}  // namespace login_watch
