// Parsing of login-history's command line: a command and GNU-style options (getopt_long),
// in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli_program.h"

namespace login_history {

enum class Command { kUsers, kShow, kExport, kCheck, kForget, kPrune };

// Which source rows forget deletes.
enum class Selector { kNone, kSource, kIp, kToken, kAllSources };

enum class ExportFormat { kJsonLines, kCsv };

// What the command was asked to do. Every number and date is checked here, so that a
// malformed one is a usage error before the file is opened.
struct CommandLine {
  using Action = cli::Action;
  Action action = Action::kRun;
  // kUsageError: the message to show before the "Try --help" hint; empty when
  // getopt_long has shown it already.
  std::string error;

  Command command = Command::kUsers;
  std::string file;          // --file PATH; empty: the plugin's own history file
  bool json = false;         // --json: JSON Lines (read commands)
  bool show_tokens = false;  // --show-tokens: tokens in full
  bool dry_run = false;      // --dry-run: count, change nothing (write commands)
  ExportFormat format = ExportFormat::kJsonLines;  // --format (export)
  bool local_time = false;  // --local-time: times in the server's zone (users, show, export)

  // show, forget: the USER operand. Decimal digits are always a uid, in `uid`; any other
  // text is the name of an account, in `user`, which the command looks up (the parser
  // reads no passwd database, so that an unknown name fails as an unknown uid does).
  int64_t uid = 0;
  std::string user;  // empty: the operand is `uid`

  // forget: the selector and its value; --restart-learning.
  Selector selector = Selector::kNone;
  int64_t source_id = 0;  // --source ID
  std::string ip;         // --ip ADDRESS
  std::string token;      // --token TOKEN ("-": one line of standard input)
  bool restart_learning = false;

  // prune: the oldest last login that stays (Unix seconds), from --before DATE; or the
  // number of days of --not-seen-for, turned into a time by the command.
  std::optional<int64_t> before;
  std::optional<int64_t> not_seen_for_days;
};

// Takes argc/argv as main() received them; gives the parsed command line. Never raises
// for bad input: an unknown command or option, an option the command does not take, a
// missing or extra operand, a malformed number or date give Action::kUsageError. Uses
// getopt_long, so it is not reentrant and resets getopt's global state itself. An operand
// that is no uid and cannot be a user name (empty, or starting with '-' or '+', or holding
// a ':' or a control byte) is a usage error too.
CommandLine ParseCommandLine(int argc, char **argv);

// The text of --help, for a program called `program_name` whose history file is
// `default_file` when no --file is given; written to serve as the
// source of its manual page too (usage, description, options, exit status).
std::string HelpText(const std::string &program_name, const std::string &default_file);

}  // namespace login_history
