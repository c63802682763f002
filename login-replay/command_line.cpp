#include "command_line.h"

#include <getopt.h>

#include <optional>

#include "decimal_number.h"
#include "exit_status.h"
#include "log_level.h"

namespace login_replay {
namespace {

enum LongOnly : int {
  kNoSyslog = 256,
  kBacktest,
  kExplain,
  kJson,
  kGeoIpV4,
  kGeoIpV6,
  kLogLevel,
  kJournal,
  kReport,
  kLedger,
  kSources,
  kSshUnit,
  kSmbUnit,
  kUnit,
  kSshToken,
};

const option kOptions[] = {
    {"plugin", required_argument, nullptr, 'p'},
    {"with-source", no_argument, nullptr, 's'},
    {"no-syslog", no_argument, nullptr, kNoSyslog},
    {"backtest", required_argument, nullptr, kBacktest},
    {"explain", no_argument, nullptr, kExplain},
    {"ledger", required_argument, nullptr, kLedger},
    {"json", no_argument, nullptr, kJson},
    {"geoip-v4", required_argument, nullptr, kGeoIpV4},
    {"geoip-v6", required_argument, nullptr, kGeoIpV6},
    {"log-level", required_argument, nullptr, kLogLevel},
    {"jobs", required_argument, nullptr, 'j'},
    {"journal", optional_argument, nullptr, kJournal},
    {"sources", required_argument, nullptr, kSources},
    {"ssh-unit", required_argument, nullptr, kSshUnit},
    {"smb-unit", required_argument, nullptr, kSmbUnit},
    {"unit", required_argument, nullptr, kUnit},
    {"ssh-token", required_argument, nullptr, kSshToken},
    {"report", required_argument, nullptr, kReport},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The options that only a backtest takes, and the one it does not, checked once all are
// read; empty when the combination is sound.
std::string CombinationError(const CommandLine &command) {
  const bool backtest = !command.backtest_history.empty();
  if (!backtest && (command.explain || command.json || !command.geoip_v4.empty() ||
                    !command.geoip_v6.empty() || command.jobs != 0 || command.log_level >= 0 ||
                    (!command.ledger.empty() && command.report.empty()))) {
    return "--explain, --json, --jobs, --log-level, --geoip-v4, --geoip-v6 and --ledger go "
           "with --backtest";
  }
  if (backtest && !command.plugin_path.empty()) {
    return "--backtest uses the plugin's decision code built into this program; drop --plugin";
  }
  return std::string();
}

// Reads an option of the journal's sources into `sources`, in login-watch's words; gives
// the usage error's text, or empty text.
std::string ReadSourceOption(int option, const std::string &value,
                             login_watch::SourceSettings &sources) {
  switch (option) {
    case kSources:
      return login_watch::ChooseSources(value, sources)
                 ? ""
                 : "--sources takes a list of " + login_watch::LoginSourceNames(", ") +
                       ", separated by commas";
    case kSshUnit:
      sources.Source("ssh").unit = value;
      return value.empty() ? "--ssh-unit is empty" : "";
    case kSmbUnit:
      sources.Source("smb").unit = value;
      return value.empty() ? "--smb-unit is empty" : "";
    case kUnit:
      return login_watch::ChooseSourceUnit(value, sources) ? "" : login_watch::SourceUnitUsage();
    default:  // kSshToken
      if (value != "key" && value != "none") return "--ssh-token takes key or none";
      sources.Source("ssh").token = value == "key";
      return "";
  }
}

// Reads the option that takes a value (--log-level, --jobs) into `result`; gives the usage
// error's text, or empty text.
std::string ReadValue(int option, const std::string &value, CommandLine &result) {
  if (option == kLogLevel) {
    const auto level = LogLevelNamed(value);
    if (!level) {
      return "--log-level takes emerg, alert, crit, err, warning, notice, info or debug, not '" +
             value + "'";
    }
    result.log_level = *level;
    return std::string();
  }
  const auto jobs = cli::ParseDecimal(value, kMostJobs);
  if (!jobs || *jobs == 0) {
    return "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs) + ", not '" +
           value + "'";
  }
  result.jobs = static_cast<unsigned>(*jobs);
  return std::string();
}

// The backtest's part of --help.
std::string BacktestHelpText() {
  return "Backtest (what the plugin would have said, and why):\n"
         "      --backtest=HISTORY\n"
         "                      run the events through the plugin's own decision code,\n"
         "                      built into this program, against the history file HISTORY\n"
         "                      (made when missing), with one connection, a transaction\n"
         "                      per 10,000 events and the GeoIP files read once into\n"
         "                      memory. Alerts and final rows are those that the plugin,\n"
         "                      called once per event, gives from the same history. When\n"
         "                      HISTORY is the plugin's own file, each transaction is\n"
         "                      short and takes its turn with the plugin's calls, so a\n"
         "                      running host goes on. SIGINT or SIGTERM stops the run\n"
         "                      after the event at hand, with every event before it\n"
         "                      committed.\n"
         "      --explain       print one JSON line per event instead of the alerts: its\n"
         "                      \"file\" and \"line\", the \"decision\" (invalid, local,\n"
         "                      first_login, learning, relay, known, no_token_no_country,\n"
         "                      alert; failed when a stage failed, skipped for a line\n"
         "                      that is not JSON), a \"reason\", and what decided: \"check\"\n"
         "                      (the failed intake check), \"days_left\", \"by\" (address,\n"
         "                      token or country) and \"row\" (the history row that knew\n"
         "                      it), the \"alert\" itself; \"why\", the decision in the\n"
         "                      words of login-watch's alerts (\"new key SHA256:... from\n"
         "                      a new address; known: 2 keys, 3 addresses, DE\"); and\n"
         "                      for an event of the journal its \"entry\" (\"time\",\n"
         "                      \"user\", \"address\", \"protocol\")\n"
         "      --ledger=FILE   write every event decided to the ledger FILE (an SQLite\n"
         "                      file, made when missing, as login-watch keeps one): its\n"
         "                      time, user, uid, address, country, token as shown,\n"
         "                      protocol, source \"replay\", the decision and its words\n"
         "                      as --explain gives them, and an id for an alert\n"
         "  -j, --jobs=N        decide the events in N parts at once (1 to 8; default:\n"
         "                      the processors, at most 8), the users split as the\n"
         "                      history tells them apart (every spelling of one number\n"
         "                      is one user), each part on a history of its own beside\n"
         "                      HISTORY (HISTORY.part-K, removed at the end), merged\n"
         "                      into HISTORY in one transaction at the end; HISTORY's\n"
         "                      write lock is held from the start. Output, counts and\n"
         "                      final rows are those of --jobs=1, but the rows the run\n"
         "                      makes may get other ids (the \"row\" of --explain too;\n"
         "                      HISTORY's own rows keep theirs), and the summary counts\n"
         "                      the one transaction of the merge. The plugin's own\n"
         "                      history always runs with --jobs=1.\n"
         "      --json          end with the summary as one JSON object instead of a line\n"
         "      --log-level=LEVEL\n"
         "                      show the plugin's log lines at LEVEL and above (emerg,\n"
         "                      alert, crit, err, warning, notice, info, debug; default\n"
         "                      info); the summary counts the others by line number\n"
         "      --geoip-v4=FILE, --geoip-v6=FILE\n"
         "                      the GeoIP City files to use instead of the plugin's own\n"
         "                      (to try new GeoIP data)\n"
         "\n";
}

}  // namespace

CommandLine ParseCommandLine(int argc, char **argv) {
  CommandLine result;
  std::optional<std::string> journal;  // --journal[=DIR]: the journal's logins come first
  optind = 0;  // 0 rather than 1: makes glibc reinitialise its scanning state.
  opterr = 1;  // getopt_long reports a bad option itself, in the usual wording.
  for (;;) {
    const int c = getopt_long(argc, argv, "p:sj:hV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'p':
        result.plugin_path = optarg;
        if (result.plugin_path.empty()) {
          return cli::UsageError<CommandLine>("the plugin path must not be empty");
        }
        break;
      case 's': result.with_source = true; break;
      case kNoSyslog: result.forward_to_system_log = false; break;
      case kBacktest:
        result.backtest_history = optarg;
        if (result.backtest_history.empty()) {
          return cli::UsageError<CommandLine>("the backtest's history path must not be empty");
        }
        break;
      case kExplain: result.explain = true; break;
      case kLedger:
        result.ledger = optarg;
        if (result.ledger.empty()) {
          return cli::UsageError<CommandLine>("the ledger's path must not be empty");
        }
        break;
      case kJson: result.json = true; break;
      case kGeoIpV4: result.geoip_v4 = optarg; break;
      case kGeoIpV6: result.geoip_v6 = optarg; break;
      case kLogLevel:
      case 'j':
        if (const std::string error = ReadValue(c, optarg, result); !error.empty()) {
          return cli::UsageError<CommandLine>(error);
        }
        break;
      case kJournal: journal = optarg != nullptr ? optarg : ""; break;
      case kSources:
      case kSshUnit:
      case kSmbUnit:
      case kUnit:
      case kSshToken:
        if (const std::string error = ReadSourceOption(c, optarg, result.sources); !error.empty()) {
          return cli::UsageError<CommandLine>(error);
        }
        result.source_options = true;
        break;
      case kReport: result.report = optarg; break;
      case 'h': result.action = cli::Action::kHelp; return result;
      case 'V': result.action = cli::Action::kVersion; return result;
      default:  // '?': getopt_long has printed what was wrong.
        return cli::UsageError<CommandLine>("");
    }
  }
  const std::string combination = CombinationError(result);
  if (!combination.empty()) return cli::UsageError<CommandLine>(combination);
  if (result.source_options && !journal) {
    return cli::UsageError<CommandLine>(
        "--sources, --ssh-unit, --smb-unit, --unit and --ssh-token go with --journal");
  }
  // The page of a ledger: with --backtest, of the ledger the run writes, once it is
  // written; without, an action of its own, which reads no input.
  if (!result.report.empty()) {
    if (result.ledger.empty()) {
      return cli::UsageError<CommandLine>("--report writes the page of a ledger: --ledger=FILE");
    }
    if (result.backtest_history.empty()) {
      if (optind < argc || journal || !result.plugin_path.empty()) {
        return cli::UsageError<CommandLine>(
            "without --backtest, --report writes the page of --ledger's file; it takes no "
            "input, --journal or --plugin");
      }
      return result;
    }
  }
  if (journal) result.inputs.push_back(Input{Input::Kind::kJournal, *journal, result.sources});
  for (int i = optind; i < argc; ++i) result.inputs.push_back(FileInput(argv[i]));
  if (result.inputs.empty()) result.inputs.push_back(FileInput("-"));
  return result;
}

std::string HelpText(const std::string &program_name) {
  return "Usage: " + program_name + " [OPTION]... [FILE]...\n" + "  or:  " + program_name +
         " --backtest=HISTORY [OPTION]... [FILE]...\n"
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
         "  -p, --plugin=PATH   load the plugin from PATH instead of the\n"
         "                      abnormal_login.so built or installed beside this program\n"
         "  -s, --with-source   print each alert as {\"file\":...,\"line\":...,\"alert\":...}\n"
         "      --no-syslog     do not pass the plugin's log lines on to the system log\n"
         "      --journal[=DIR]\n"
         "                      read first the past logins of the systemd journal (of\n"
         "                      the journal files in DIR) of the login sources (sshd,\n"
         "                      smbd, Dovecot, Postfix, vsftpd), as login-watch reads\n"
         "                      them; with no FILE, nothing else\n"
         "      --sources=LIST, --ssh-unit=UNIT, --smb-unit=UNIT, --unit=SOURCE=UNIT,\n"
         "      --ssh-token=key|none\n"
         "                      with --journal: whose logins, from which units, and the\n"
         "                      SSH token, as login-watch's options of the same names\n"
         "                      take them, so that the journal is read as the watcher\n"
         "                      reads it (default: every source, ssh.service,\n"
         "                      smbd.service, key)\n"
         "      --report=FILE --ledger=LEDGER\n"
         "                      write the page of the ledger file LEDGER to FILE, as\n"
         "                      login-watch --report does: with --backtest once the\n"
         "                      run wrote LEDGER; without, at once, reading no input\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n" +
         BacktestHelpText() +
         "The summary gives the elapsed time, the rate and the count of each decision.\n"
         "Progress with the time left is shown on a terminal, and every 10 seconds as a\n"
         "line when standard error is no terminal.\n"
         "\n" +
         cli::ExitStatusHelp(
             "every line was read and handed to the plugin\n",
             "a line was skipped as invalid JSON, an input could not be read, or the\n"
             "     alerts could not be written\n",
             "the command line was not understood\n") +
         cli::ExitStatusLine(
             kExitPluginUnusable,
             "the plugin could not be found or loaded, or has no Analyze function") +
         cli::ExitStatusLine(kExitInterrupted,
                             "the backtest was interrupted by SIGINT or SIGTERM") +
         cli::ExitStatusLine(kExitHistoryUnusable,
                             "the backtest's history file could not be opened, set up or written");
}

}  // namespace login_replay
