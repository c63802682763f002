// Parsing of login-replay's command line (GNU-style options via getopt_long).
#pragma once

#include <string>
#include <vector>

#include "cli_program.h"
#include "input_file.h"

namespace login_replay {

// The most parts that --jobs takes: each part's history is attached to HISTORY's
// connection for the merge, and SQLite attaches at most 10 databases to one.
inline constexpr unsigned kMostJobs = 8;

// What the command was asked to do.
struct CommandLine {
  // kRun: replay (or backtest) the inputs.
  cli::Action action = cli::Action::kRun;
  // kUsageError: the message to show before the "Try --help" hint.
  std::string error;
  // --plugin PATH; empty means "search the default locations".
  std::string plugin_path;
  // --with-source: print each alert wrapped with the input file and line it came from.
  bool with_source = false;
  // --no-syslog: show the plugin's log lines on stderr only.
  bool forward_to_system_log = true;
  // --backtest HISTORY: run the events through the plugin's decision code against the
  // history file HISTORY instead of loading the plugin; empty: replay through Analyze.
  std::string backtest_history;
  // --explain (backtest): one explanation line per event instead of the alerts alone.
  bool explain = false;
  // --ledger FILE (backtest): every event decided written to the ledger FILE (ledger.h),
  // made when missing; empty: none.
  std::string ledger;
  // --json (backtest): the summary as one JSON object.
  bool json = false;
  // --geoip-v4 FILE, --geoip-v6 FILE (backtest): the City files to use instead of the
  // plugin's own.
  std::string geoip_v4;
  std::string geoip_v6;
  // --log-level LEVEL: the plugin's lines below this syslog priority (LOG_INFO for
  // "info") are counted, not shown; -1: every line in a replay, LOG_INFO in a backtest.
  int log_level = -1;
  // -j N, --jobs N (backtest): how many parts decide the events at once; 0: the
  // default (BacktestJobs).
  unsigned jobs = 0;
  // --report FILE with --ledger LEDGER: write the page of LEDGER (ledger_page) to FILE,
  // after the backtest wrote LEDGER, or at once without --backtest (no input is read
  // then). Empty: no page.
  std::string report;
  // --sources, --ssh-unit, --smb-unit, --ssh-token (with --journal): the journal's sources
  // as login-watch reads them; `source_options` when one was given.
  login_watch::SourceSettings sources;
  bool source_options = false;
  // The inputs in order: the journal first with --journal, then each FILE ("-": standard
  // input); standard input alone when there is neither.
  std::vector<Input> inputs;
};

// Takes argc/argv as main() received them; gives the parsed command line. Never raises
// for bad input: an unknown option or a missing argument gives cli::Action::kUsageError.
// Uses getopt_long, so it is not reentrant and resets getopt's global state itself.
CommandLine ParseCommandLine(int argc, char **argv);

// The text of --help, for a program called `program_name`.
std::string HelpText(const std::string &program_name);

}  // namespace login_replay
