// Parsing of login-watch's command line (GNU-style options via getopt_long).
#pragma once

#include <cstdint>
#include <string>

#include "cli_program.h"
#include "login_sources.h"

namespace login_watch {

// Where the first start (no saved cursor) begins: at the oldest entry, learning from the
// past without alerts (start_position.h); at the newest; at the oldest with every alert.
enum class StartPoint { kLearn, kNow, kOldest };

struct CommandLine {
  cli::Action action = cli::Action::kRun;
  std::string error;       // kUsageError: the message before the "Try --help" hint
  int error_argument = 0;  // kUsageError: the index in argv of the argument refused (0: none)
  bool status = false;     // --status: report on the installed watcher instead of running
  unsigned prune_ledger_days = 0;  // --prune-ledger: prune the ledger instead (0: no)
  std::string plugin_path;         // --plugin; empty: the installed plugin
  std::string state_dir = "/var/lib/abnormal-login-watch";
  std::string journal_dir;  // --journal-dir; empty: the system journal
  std::string history;      // --history: the plugin's history, read for the alerts' reasons
                            // (ParseCommandLine's default: the installed plugin's); empty:
                            // none is read, every alert's reason is unavailable
  StartPoint from = StartPoint::kLearn;
  SourceSettings sources;  // --sources, --ssh-unit, --smb-unit, --ssh-token
  std::string on_alert;    // --on-alert: an absolute path; empty: no hook
  unsigned hook_timeout_seconds = 30;
  std::string mail_to;  // --mail-to: each alert mailed there (mail_queue.h); empty: none
  std::string sendmail = "/usr/sbin/sendmail";  // --sendmail: --test-alert's mail program
  bool test_alert = false;  // --test-alert: one test alert through every channel, then exit
  bool json = false;        // --json: each alert as a JSON line on standard output
  bool until_idle = false;  // --until-idle: end once the journal is read and the outbox tried
  std::string report;       // --report: write the ledger's page to this file and exit; empty: none
  int64_t since = 0;        // --since (with --report): the logins before this time left out
};

// Takes argc/argv as main() received them; gives the parsed command line. Never raises
// for bad input: an unknown option, a missing or bad argument gives kUsageError. Not
// reentrant (getopt_long).
CommandLine ParseCommandLine(int argc, char **argv);

// The text of --help, for a program called `program_name`; every line fits in 79 columns.
std::string HelpText(const std::string &program_name);

}  // namespace login_watch
