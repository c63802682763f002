// What the project's commands (login-history, geoip-city-writer, geoip-city-refresh,
// login-replay) share on their command line: the exit statuses, what a command line
// can ask for besides the work, and how help, the version and a usage error are answered.
// Header-only, so that each program's target only adds this directory to its includes.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace cli {

// The command did what it was asked (for a check: found nothing wrong).
inline constexpr int kExitSuccess = 0;
// The command failed and said why on standard error; what it was to change stays as it was.
inline constexpr int kExitFailure = 1;
// The command line was not understood; nothing was read or changed.
inline constexpr int kExitUsage = 2;

// What a parsed command line asks for.
enum class Action { kRun, kHelp, kVersion, kUsageError };

// A parsed command line of type `CommandLine` (with members `action` and `error`) that
// is the usage error `message`, everything else at its defaults.
template <typename CommandLine>
CommandLine UsageError(std::string message) {
  CommandLine result;
  result.action = Action::kUsageError;
  result.error = std::move(message);
  return result;
}

// The "Exit status:" section of a --help: each status's number, then its text, which
// ends with a line end and indents the lines after its first by five columns.
inline std::string ExitStatusHelp(const std::string &success, const std::string &failure,
                                  const std::string &usage) {
  return "Exit status:\n  " + std::to_string(kExitSuccess) + "  " + success + "  " +
         std::to_string(kExitFailure) + "  " + failure + "  " + std::to_string(kExitUsage) + "  " +
         usage;
}

// One more line of that section, for a status of the program's own (from 3 on), in the
// same form: "  STATUS  TEXT" and a line end.
inline std::string ExitStatusLine(int status, const char *text) {
  return "  " + std::to_string(status) + "  " + text + "\n";
}

// Writes "PROGRAM: TEXT" and a line end to `stream` (stdout or stderr): the form of every
// message of the commands. All their output goes through stdio, so that it keeps its order.
inline void Say(std::FILE *stream, const std::string &program, const std::string &text) {
  const std::string line = program + ": " + text + "\n";
  std::fputs(line.c_str(), stream);
}

// The answer to a command line that asks for no work: for kHelp `help_text` on standard
// output, for kVersion "PROGRAM (abnormal_login) VERSION", for kUsageError
// "PROGRAM: ERROR" (left out when `error` is empty: getopt_long said it already) and the
// hint to --help on standard error. Gives the exit status; kRun is no such command line.
inline int AnswerWithoutRunning(Action action, const std::string &program,
                                const std::string &version, const std::string &help_text,
                                const std::string &error) {
  switch (action) {
    case Action::kHelp: std::fputs(help_text.c_str(), stdout); return kExitSuccess;
    case Action::kVersion: {
      const std::string line = program + " (abnormal_login) " + version + "\n";
      std::fputs(line.c_str(), stdout);
      return kExitSuccess;
    }
    case Action::kUsageError:
    case Action::kRun: break;
  }
  if (!error.empty()) Say(stderr, program, error);
  const std::string hint = "Try '" + program + " --help' for more information.\n";
  std::fputs(hint.c_str(), stderr);
  return kExitUsage;
}

// The message for what getopt_long returned at a bad option when called with opterr = 0
// and an option string that starts with ':': ':' for a missing argument, '?' otherwise.
// `argv` and `optind` as getopt_long left them.
inline std::string GetoptErrorText(int returned, char **argv, int optind) {
  if (returned == ':') return std::string("option '") + argv[optind - 1] + "' needs an argument";
  return std::string("unknown option '") + argv[optind - 1] + "'";
}

}  // namespace cli
