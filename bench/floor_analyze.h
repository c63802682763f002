// The floor: the work of one Analyze call done through the raw C APIs of SQLite and
// libGeoIP and the system calls, with no JsonCpp, no plugin code and no stand-in layer.
// For the same event it takes the same steps as the plugin, in the same order: the
// address checks, the GeoIP open and lookup (standard mode) and release, the directory
// and file steps, one connection with the same settings, the same statement texts one
// by one in autocommit mode, the same log lines, and the close.
#pragma once

#include "bench_root.h"
#include "connection_settings.h"
#include "login_paths.h"

namespace bench {

// Gives what Analyze would return for the event; sets *alerted when the rules report it.
bool FloorAnalyze(const RootPaths &paths, const ConnectionSettings &settings,
                  const LoginFields &event, bool *alerted);

}  // namespace bench
