#include "command_line.h"

#include <getopt.h>

#include "exit_status.h"

namespace login_replay {
namespace {

enum LongOnly : int { kNoSyslog = 256 };

const option kOptions[] = {
    {"plugin", required_argument, nullptr, 'p'},    {"with-source", no_argument, nullptr, 's'},
    {"no-syslog", no_argument, nullptr, kNoSyslog}, {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},         {nullptr, 0, nullptr, 0},
};

}  // namespace

CommandLine ParseCommandLine(int argc, char **argv) {
  CommandLine result;
  optind = 0;  // 0 rather than 1: makes glibc reinitialise its scanning state.
  opterr = 1;  // getopt_long reports a bad option itself, in the usual wording.
  for (;;) {
    const int c = getopt_long(argc, argv, "p:shV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'p':
        result.plugin_path = optarg;
        if (result.plugin_path.empty()) {
          result.action = CommandLine::Action::kUsageError;
          result.error = "the plugin path must not be empty";
          return result;
        }
        break;
      case 's': result.with_source = true; break;
      case kNoSyslog: result.forward_to_system_log = false; break;
      case 'h': result.action = CommandLine::Action::kHelp; return result;
      case 'V': result.action = CommandLine::Action::kVersion; return result;
      default:  // '?': getopt_long has printed what was wrong.
        result.action = CommandLine::Action::kUsageError;
        return result;
    }
  }
  for (int i = optind; i < argc; ++i) result.inputs.emplace_back(argv[i]);
  if (result.inputs.empty()) result.inputs.emplace_back("-");
  return result;
}

std::string HelpText(const std::string &program_name) {
  return "Usage: " + program_name +
         " [OPTION]... [FILE]...\n"
         "Replay login events through the abnormal_login plugin and print its alerts.\n"
         "\n"
         "Each FILE holds JSON Lines: one event (a JSON value) per line. With no FILE,\n"
         "or when FILE is -, standard input is read. Blank lines are ignored; a line that\n"
         "is not valid JSON is reported as FILE:LINE on standard error and skipped.\n"
         "Every other line is handed to the plugin's Analyze, in order.\n"
         "\n"
         "Each alert is printed on standard output as one compact JSON line. The plugin's\n"
         "system-log lines are shown on standard error with their level and position,\n"
         "and are passed on to the system log. A summary ends standard error.\n"
         "\n"
         "Options:\n"
         "  -p, --plugin=PATH   load the plugin from PATH instead of the abnormal_login.so\n"
         "                      built or installed beside this program\n"
         "  -s, --with-source   print each alert as {\"file\":...,\"line\":...,\"alert\":...}\n"
         "      --no-syslog     do not pass the plugin's log lines on to the system log\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Exit status:\n"
         "  " +
         std::to_string(kExitSuccess) +
         "  every line was read and handed to the plugin\n"
         "  " +
         std::to_string(kExitInputProblem) +
         "  a line was skipped as invalid JSON, an input could not be read, or the\n"
         "     alerts could not be written\n"
         "  " +
         std::to_string(kExitUsage) +
         "  the command line was not understood\n"
         "  " +
         std::to_string(kExitPluginUnusable) +
         "  the plugin could not be found or loaded, or has no Analyze function\n";
}

}  // namespace login_replay
