// The exit statuses of login-watch, as its --help lists them: the three that the
// project's commands share (lib/cli/cli_program.h), then its own.
#pragma once

#include "cli_program.h"

namespace login_watch {

// Ended by SIGTERM or SIGINT, or --until-idle and the journal read to its end.
inline constexpr int kExitSuccess = cli::kExitSuccess;
// Failed and said why (the state directory cannot be used, for instance).
inline constexpr int kExitFailure = cli::kExitFailure;
inline constexpr int kExitUsage = cli::kExitUsage;
// The plugin could not be found or loaded, or it does not export `Analyze`.
inline constexpr int kExitPluginUnusable = 3;
// The journal could not be opened or read.
inline constexpr int kExitJournalUnusable = 4;

}  // namespace login_watch
