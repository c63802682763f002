// login-replay's backtest: JSON Lines login events run through the plugin's own decision
// code (DecideLogin: intake, the local test, first-login tracking, the rules, the
// recorder and the alert) against a history file of the caller's choice, over one
// connection with the events' statements batched into transactions and the GeoIP files
// opened once. Alerts and final rows are those that Analyze, called once per event,
// gives from the same starting history.
#pragma once

#include <csignal>
#include <ostream>

#include "command_line.h"
#include "diagnostics.h"

namespace login_replay {

// Runs the backtest that `command` asks for (cli::Action::kRun with a backtest history):
// alerts (or, with --explain, one explanation line per event) on `out`, messages, the
// plugin's log lines at or above the command's level, progress and the summary through
// `diagnostics`. `stop` is set by the caller's SIGINT/SIGTERM handler to the signal's
// number; the backtest then commits the transaction of the events done, says where it
// stopped, and gives kExitInterrupted. The caller's syslog capture must have
// BacktestLogSink (event_decider.h) as its sink. Gives the exit status; raises only what
// the standard library raises (running out of memory).
int RunBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                bool stderr_is_terminal, const volatile std::sig_atomic_t &stop);

}  // namespace login_replay
