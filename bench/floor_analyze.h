// The floor: the work of one Analyze call done through the raw C APIs of SQLite and
// libGeoIP and the system calls, with no JsonCpp, no plugin code and no stand-in layer.
// For the same event it takes the same steps as the plugin, in the same order: the
// address checks, the GeoIP open and lookup (standard mode) and release, the directory
// and file steps, one connection with the same settings, the same statement texts one
// by one in autocommit mode, the same log lines, and the close.
#pragma once

#include <netinet/in.h>

#include "bench_root.h"
#include "connection_settings.h"
#include "login_paths.h"

namespace bench {

// The local-address test of the stand-ins: the private IPv4 blocks (10/8, 172.16/12,
// 192.168/16, 127/8, 169.254/16), and the IPv6 link-local block fe80::/10.
bool IsPrivateV4(const in_addr &address);
bool IsLinkLocalV6(const in6_addr &address);

// Gives what Analyze would return for the event; sets *alerted when the rules report it.
bool FloorAnalyze(const RootPaths &paths, const ConnectionSettings &settings,
                  const LoginFields &event, bool *alerted);

}  // namespace bench
