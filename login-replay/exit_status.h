// The exit statuses of login-replay, as its --help lists them: the three that the
// project's commands share (lib/cli/cli_program.h), then login-replay's own.
#pragma once

#include "cli_program.h"

namespace login_replay {

// Every input line was read and every non-blank line was handed to the plugin.
inline constexpr int kExitSuccess = cli::kExitSuccess;
// Some line was skipped (not valid JSON), some input could not be opened or read, or
// standard output could not be written.
inline constexpr int kExitInputProblem = cli::kExitFailure;
// The command line was not understood.
inline constexpr int kExitUsage = cli::kExitUsage;
// The plugin could not be found or loaded, or it does not export `Analyze`.
inline constexpr int kExitPluginUnusable = 3;
// --backtest: a SIGINT or SIGTERM ended the run; the history holds every event before it.
inline constexpr int kExitInterrupted = 4;
// --backtest: the history file could not be opened, set up or written.
inline constexpr int kExitHistoryUnusable = 5;

}  // namespace login_replay
