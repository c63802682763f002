#include "command_line.h"

#include <getopt.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli_program.h"
#include "decimal_number.h"
#include "history_database.h"
#include "read_commands.h"
#include "stored_value.h"
#include "time_text.h"

namespace login_history {
namespace {

enum Option : int {
  kFile = 'f',
  kHelp = 'h',
  kDryRun = 'n',
  kVersion = 'V',
  kJson = 256,
  kShowTokens,
  kFormat,
  kSource,
  kIp,
  kToken,
  kAllSources,
  kRestartLearning,
  kNotSeenFor,
  kBefore,
  kLocalTime,
};

const option kOptions[] = {
    {"file", required_argument, nullptr, kFile},
    {"json", no_argument, nullptr, kJson},
    {"show-tokens", no_argument, nullptr, kShowTokens},
    {"format", required_argument, nullptr, kFormat},
    {"source", required_argument, nullptr, kSource},
    {"ip", required_argument, nullptr, kIp},
    {"token", required_argument, nullptr, kToken},
    {"all-sources", no_argument, nullptr, kAllSources},
    {"restart-learning", no_argument, nullptr, kRestartLearning},
    {"not-seen-for", required_argument, nullptr, kNotSeenFor},
    {"before", required_argument, nullptr, kBefore},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"local-time", no_argument, nullptr, kLocalTime},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

struct CommandInfo {
  const char *name;
  Command command;
  int operands;                      // 1: USER (a uid or a user name)
  std::initializer_list<int> takes;  // the options besides --file, --help, --version
};

const CommandInfo kCommands[] = {
    {"users", Command::kUsers, 0, {kJson, kLocalTime}},
    {"show", Command::kShow, 1, {kJson, kShowTokens, kLocalTime}},
    {"export", Command::kExport, 0, {kJson, kShowTokens, kFormat, kLocalTime}},
    {"check", Command::kCheck, 0, {kJson}},
    {"forget",
     Command::kForget,
     1,
     {kShowTokens, kSource, kIp, kToken, kAllSources, kRestartLearning, kDryRun}},
    {"prune", Command::kPrune, 0, {kNotSeenFor, kBefore, kDryRun}},
};

// The longest --not-seen-for: about 2,700 years, far inside the range of a time.
constexpr int64_t kMostDays = 1000000;

CommandLine UsageError(std::string message) {
  return cli::UsageError<CommandLine>(std::move(message));
}

std::string OptionName(int code) {
  for (const option &entry : kOptions) {
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  }
  return "?";
}

// The selector options of forget: one of them, with its value checked. Gives the usage
// error, or nothing.
std::optional<std::string> ReadSelector(int code, const std::string &value, CommandLine &result) {
  if (result.selector != Selector::kNone) {
    return "give one of --source, --ip, --token and --all-sources";
  }
  switch (code) {
    case kSource: {
      const auto id = cli::ParseDecimal(value, std::numeric_limits<int64_t>::max());
      if (!id) return "the source id '" + value + "' is not a decimal number";
      result.source_id = *id;
      result.selector = Selector::kSource;
      break;
    }
    case kIp:
      if (value.empty()) return std::string("the address must not be empty");
      result.ip = value;
      result.selector = Selector::kIp;
      break;
    case kToken:
      if (value.empty()) return std::string("the token must not be empty");
      result.token = value;
      result.selector = Selector::kToken;
      break;
    default: result.selector = Selector::kAllSources; break;
  }
  return std::nullopt;
}

// The options that take a value to check: --file, --format, --not-seen-for, --before.
// Gives the usage error, or nothing.
std::optional<std::string> ReadValue(int code, const std::string &value, CommandLine &result) {
  switch (code) {
    case kFile:
      if (value.empty()) return std::string("the file name must not be empty");
      result.file = value;
      break;
    case kFormat:
      if (value == "jsonl") {
        result.format = ExportFormat::kJsonLines;
      } else if (value == "csv") {
        result.format = ExportFormat::kCsv;
      } else {
        return "unknown format '" + value + "' (jsonl or csv)";
      }
      break;
    case kNotSeenFor: {
      const auto days = cli::ParseDecimal(value, kMostDays);
      if (!days || *days == 0) {
        return "--not-seen-for takes a whole number of days from 1 to " +
               std::to_string(kMostDays) + ", not '" + value + "'";
      }
      result.not_seen_for_days = days;
      break;
    }
    default: {  // kBefore
      const auto time = ParseUtc(value);
      if (!time) {
        return "--before takes a UTC date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not '" + value + "'";
      }
      result.before = time;
      break;
    }
  }
  return std::nullopt;
}

// Reads the options (getopt_long permutes them before the operands) into `result` and
// their codes, in order, into `given`. Gives false with `result` a usage error, --help or
// --version when that ends the parsing.
bool ReadOptions(int argc, char **argv, CommandLine &result, std::vector<int> &given) {
  optind = 0;  // 0 rather than 1: makes glibc reinitialise its scanning state.
  opterr = 1;  // getopt_long reports a bad option itself, in the usual wording.
  for (;;) {
    const int c = getopt_long(argc, argv, "f:nhV", kOptions, nullptr);
    if (c == -1) return true;
    const std::string value = optarg != nullptr ? optarg : "";
    std::optional<std::string> error;
    switch (c) {
      case kHelp: result.action = CommandLine::Action::kHelp; return false;
      case kVersion: result.action = CommandLine::Action::kVersion; return false;
      case kJson: result.json = true; break;
      case kShowTokens: result.show_tokens = true; break;
      case kDryRun: result.dry_run = true; break;
      case kRestartLearning: result.restart_learning = true; break;
      case kLocalTime: result.local_time = true; break;
      case kSource:
      case kIp:
      case kToken:
      case kAllSources: error = ReadSelector(c, value, result); break;
      case kFile:
      case kFormat:
      case kNotSeenFor:
      case kBefore: error = ReadValue(c, value, result); break;
      default: error = "";  // '?': getopt_long has printed what was wrong.
    }
    if (error) {
      result = UsageError(*error);
      return false;
    }
    given.push_back(c);
  }
}

// The command at argv[optind], and whether it takes each of the options `given`. Gives
// the command's entry, or nothing with `error` set.
const CommandInfo *ReadCommand(int argc, char **argv, const std::vector<int> &given,
                               std::string &error) {
  if (optind >= argc) {
    error = "no command given (users, show, export, check, forget or prune)";
    return nullptr;
  }
  const std::string name = argv[optind++];
  const CommandInfo *info = nullptr;
  for (const CommandInfo &candidate : kCommands) {
    if (name == candidate.name) info = &candidate;
  }
  if (info == nullptr) {
    error = "unknown command '" + name + "'";
    return nullptr;
  }
  for (const int option : given) {
    if (option == kFile) continue;
    bool taken = false;
    for (const int allowed : info->takes) taken = taken || allowed == option;
    if (!taken) {
      error = OptionName(option) + " does not go with " + name;
      return nullptr;
    }
  }
  return info;
}

// Whether `text`, which is not all digits, can be the name of an account: not empty, not
// an option, not a NIS entry of /etc/passwd ("+name", "-name"), and without the field
// separator ':' or a control byte. Everything else is left to the passwd database, which
// may hold names that local tools would not make (a directory service's "user@domain").
bool CanBeUserName(const std::string &text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

bool AllDigits(const std::string &text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The operands after the command: the USER of show and forget, nothing else. Gives the
// usage error, or nothing.
std::optional<std::string> ReadOperands(int argc, char **argv, const CommandInfo &info,
                                        CommandLine &result) {
  const int operands = argc - optind;
  if (operands < info.operands) return std::string(info.name) + " needs a uid or a user name";
  if (operands > info.operands) {
    return std::string("unexpected argument '") + argv[optind + info.operands] + "'";
  }
  if (info.operands == 1) {
    const std::string user = argv[optind];
    if (AllDigits(user)) {  // a number is a uid, also where an account has it as its name
      const auto value = cli::ParseDecimal(user, std::numeric_limits<int64_t>::max());
      if (!value) {
        return "the uid '" + user + "' is too large (at most " +
               std::to_string(std::numeric_limits<int64_t>::max()) + ")";
      }
      result.uid = *value;
    } else if (CanBeUserName(user)) {
      result.user = user;
    } else {
      StoredValue shown;
      shown.kind = StoredValue::Kind::kText;
      shown.text = user;
      return "'" + (user.empty() ? user : CellText(shown)) +
             "' is neither a uid (decimal digits) nor a user name";
    }
  }
  return std::nullopt;
}

// What one command needs of the options besides their own checks. Gives the usage error,
// or nothing.
std::optional<std::string> CheckTogether(const CommandLine &result) {
  if (result.command == Command::kForget && result.selector == Selector::kNone) {
    return "forget needs one of --source ID, --ip ADDRESS, --token TOKEN and --all-sources";
  }
  if (result.command == Command::kPrune &&
      result.before.has_value() == result.not_seen_for_days.has_value()) {
    return "prune needs one of --not-seen-for DAYS and --before DATE";
  }
  if (result.command == Command::kExport && result.json && result.format == ExportFormat::kCsv) {
    return "--json and --format=csv contradict each other";
  }
  return std::nullopt;
}

// The paragraphs of the description, within 79 columns.
std::string AboutText() {
  return std::string() +
         "The history is the plugin's SQLite file: for each user the time of the first\n"
         "login the plugin saw, and one row per login source (address and token) with its\n"
         "country and last login. The plugin learns a user's sources for 14 days after\n"
         "the first login and then reports a login from a source the history does not\n"
         "know. Root works on a history in another user's directory (the host's user)\n"
         "as that user: it drops to the directory's owner and group before it opens\n"
         "anything, so every file it makes there is that user's and it takes turns with\n"
         "the plugin; a directory that others may write is refused. The file is never\n"
         "created, and opened only when it and the files beside it (-journal, -wal,\n"
         "-shm, -turns) are regular files of one name, owned by the user; each file\n"
         "SQLite opens there is checked again as it is opened, so a FIFO or a link put\n"
         "there meanwhile ends the command with a message. A file in WAL mode, which\n"
         "the plugin never uses, is refused (check reports it as a problem). No\n"
         "trigger, view or other code of the file's schema runs. Read commands open it\n"
         "read-only.\n"
         "Write commands refuse a file whose schema holds what the plugin does not make,\n"
         "count what they delete in short reads, then delete it in short transactions\n"
         "(BEGIN IMMEDIATE, about 10 ms of work each, committed durably), each read and\n"
         "each transaction in a turn of the plugin's queue, so that the plugin's calls\n"
         "wait for one of them at most.\n"
         "Stopped between two (Ctrl-C, a signal, a failure), the file holds what the\n"
         "transactions before deleted and the rest stays; the command says so and exits\n"
         "with 1, and running it again deletes the rest. Each statement waits up to\n" +
         std::to_string(kBusyTimeoutMs / 1000) +
         " seconds for the plugin's own calls to the file.\n"
         "users and check read the whole file in one read, during which the plugin's\n"
         "writes wait (about 0.5 s and 1 s at a million rows); show and export read it in\n"
         "short reads of " +
         std::to_string(kExportBatchRows) +
         " rows. Output is written only once the file is let go, so\n"
         "that a slow reader of it never holds the plugin up; until then it waits in a\n"
         "temporary file in $TMPDIR (or /tmp).\n"
         "USER is a uid or the name of an account of the passwd database (getent passwd).\n"
         "Decimal digits are always a uid, even where an account has them as its name;\n"
         "a name that no account has ends the command with 1. users, show and export\n"
         "print the name of each uid's account beside it (column NAME, \"uid 1001\n"
         "(alice)\", member \"name\", CSV column name); a uid that no account has (a user\n"
         "removed since) gets -, no name, null or an empty field. Names are looked up\n"
         "after the file is let go of, once per uid; when a lookup fails, the names not\n"
         "yet looked up are left out, and the command says so and exits with 1 after\n"
         "its output.\n"
         "Times are shown in UTC (ISO 8601), or with --local-time in the server's time\n"
         "zone (TZ, else /etc/localtime) with its offset: 2026-12-25 20:51:02 +0100.\n"
         "Login tokens are credentials and are shown masked, a short prefix and the\n"
         "length, unless --show-tokens is given.\n";
}

// One entry per command: the name at column 2, its text at column 22.
std::string CommandsText() {
  return std::string() +
         "Commands:\n"
         "  users               one line per user: uid, first login, whether the learning\n"
         "                      window still runs and until when, number of sources, last\n"
         "                      login, account name\n"
         "  show USER           the user's first login, then the sources, newest first:\n"
         "                      address, country, token, last login, row id\n"
         "  export              every source row, streamed, for a SIEM: JSON Lines (the\n"
         "                      default) or CSV with a header line; columns are only\n"
         "                      added at the end (name, then last_login_local)\n"
         "  check               PRAGMA integrity_check and the schema the plugin expects\n"
         "                      (tables, columns, indexes); prints what is wrong as\n"
         "                      \"problem:\" lines and what is worth knowing as \"note:\"\n"
         "                      lines. A trigger, view, table or index the plugin does\n"
         "                      not make, or one of the plugin's names made otherwise, is\n"
         "                      a problem (write commands refuse such a file). An index\n"
         "                      the plugin makes that the file lacks (a file of an older\n"
         "                      build) is a note: the plugin adds it on its next call\n"
         "                      (unless the file's user_version is 1, which says the\n"
         "                      indexes are made: the note then says how). A missing or\n"
         "                      different table or column, an index of the plugin's name\n"
         "                      on other columns, and every integrity error are problems\n"
         "  forget USER         delete the user's source rows that the selector names, so\n"
         "                      that the next login from that source is reported again;\n"
         "                      the user's first login stays, so the learning window does\n"
         "                      not start again\n"
         "  prune               delete the source rows whose last login is older than the\n"
         "                      given time, of every user; first logins stay\n";
}

// One entry per option: the option at column 2, its text at column 24.
std::string OptionsText() {
  return std::string() +
         "Options:\n"
         "  -f, --file=PATH       the history file (default: the plugin's, named below)\n"
         "      --json            JSON Lines on standard output (users, show, export,\n"
         "                        check); show prints the user as users does, then one\n"
         "                        line per source as export does\n"
         "      --show-tokens     show login tokens in full (show, export, forget)\n"
         "      --format=FORMAT   export as jsonl (default) or csv\n"
         "      --source=ID       forget: the source row with this id (see show)\n"
         "      --ip=ADDRESS      forget: every source row from this address\n"
         "      --token=TOKEN     forget: every source row with this token; - reads the\n"
         "                        token from the first line of standard input, keeping it\n"
         "                        out of the process list and the shell's history\n"
         "      --all-sources     forget: every source row of the user\n"
         "      --restart-learning  forget: delete the user's first login too; the next\n"
         "                        login starts a new learning window, and no login of\n"
         "                        that user is reported for the 14 days after it\n"
         "      --not-seen-for=DAYS  prune: rows whose last login is more than DAYS days\n"
         "                        ago\n"
         "      --before=DATE     prune: rows whose last login is before DATE, UTC, as\n"
         "                        YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ\n"
         "      --local-time      users, show, export: times in the server's time zone\n"
         "                        rather than UTC; JSON keeps its *_utc members and\n"
         "                        adds *_local ones, CSV adds a last_login_local column\n"
         "  -n, --dry-run         forget, prune: show what would be deleted, change\n"
         "                        nothing\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n";
}

std::string NotesText(const std::string &default_file) {
  return std::string() +
         "On a terminal the columns are aligned; otherwise they are separated by one tab.\n"
         "A selector of forget that matches no row is a failure: nothing is changed.\n"
         "Without --file the history file is the plugin's own:\n"
         "(default: " +
         default_file + ")\n";
}

std::string ExitStatusText() {
  return cli::ExitStatusHelp(
      "done; for check: no problem found (notes may be printed)\n",
      "a failure, said on standard error: the file is missing, not an SQLite\n"
      "     database or not the plugin's history, the uid is unknown, no account has\n"
      "     the user name or the passwd database could not be read, the selector\n"
      "     matched nothing, check found a problem, or the output could not be written\n",
      "the command line was not understood, or a number, date or user name is\n"
      "     malformed\n");
}

std::string ExamplesText(const std::string &program_name) {
  return std::string() +
         "Examples:\n"
         "  " +
         program_name +
         " users\n"
         "  " +
         program_name +
         " show 1001\n"
         "  " +
         program_name +
         " show alice --local-time\n"
         "  " +
         program_name +
         " forget 1001 --ip 198.51.100.200 --dry-run\n"
         "  " +
         program_name +
         " prune --not-seen-for 365\n"
         "  " +
         program_name + " export --format=csv > history.csv\n";
}

}  // namespace

CommandLine ParseCommandLine(int argc, char **argv) {
  CommandLine result;
  std::vector<int> given;  // the options seen, in order
  if (!ReadOptions(argc, argv, result, given)) return result;
  std::string error;
  const CommandInfo *info = ReadCommand(argc, argv, given, error);
  if (info == nullptr) return UsageError(error);
  result.command = info->command;
  std::optional<std::string> wrong = ReadOperands(argc, argv, *info, result);
  if (!wrong) wrong = CheckTogether(result);
  if (wrong) return UsageError(*wrong);
  return result;
}

std::string HelpText(const std::string &program_name, const std::string &default_file) {
  return "Usage: " + program_name + " [OPTION]... COMMAND [USER]\n" +
         "Show, export, check and edit the login history of the abnormal_login plugin.\n\n" +
         AboutText() + "\n" + CommandsText() + "\n" + OptionsText() + "\n" +
         NotesText(default_file) + "\n" + ExitStatusText() + "\n" + ExamplesText(program_name);
}

}  // namespace login_history
