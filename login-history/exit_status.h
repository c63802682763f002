// The exit statuses of login-history, as its --help lists them.
#pragma once

namespace login_history {

// The command did what it was asked; for check: the file is sound (notes may be printed).
inline constexpr int kExitSuccess = 0;
// The command failed and said why on standard error: the file is missing, not an SQLite
// database or not the plugin's history, the uid is unknown, a selector matched nothing,
// check found a problem, or the output could not be written. Nothing was changed.
inline constexpr int kExitFailure = 1;
// The command line was not understood (unknown command or option, a malformed number or
// date, a missing or extra argument). Nothing was read or changed.
inline constexpr int kExitUsage = 2;

}  // namespace login_history
