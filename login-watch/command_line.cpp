#include "command_line.h"

#include <getopt.h>

#include "decimal_number.h"
#include "exit_status.h"

namespace login_watch {
namespace {

enum LongOnly : int {
  kStateDir = 256,
  kJournalDir,
  kFrom,
  kSources,
  kSshUnit,
  kSmbUnit,
  kSshToken,
  kOnAlert,
  kHookTimeout,
  kJson,
  kUntilIdle,
};

const option kOptions[] = {
    {"plugin", required_argument, nullptr, 'p'},
    {"state-dir", required_argument, nullptr, kStateDir},
    {"journal-dir", required_argument, nullptr, kJournalDir},
    {"from", required_argument, nullptr, kFrom},
    {"sources", required_argument, nullptr, kSources},
    {"ssh-unit", required_argument, nullptr, kSshUnit},
    {"smb-unit", required_argument, nullptr, kSmbUnit},
    {"ssh-token", required_argument, nullptr, kSshToken},
    {"on-alert", required_argument, nullptr, kOnAlert},
    {"hook-timeout", required_argument, nullptr, kHookTimeout},
    {"json", no_argument, nullptr, kJson},
    {"until-idle", no_argument, nullptr, kUntilIdle},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Applies one option with an argument; gives the usage error, empty when it is sound.
std::string ApplyArgument(int option, const std::string &value, CommandLine &command) {
  switch (option) {
    case 'p': command.plugin_path = value; return value.empty() ? "the plugin path is empty" : "";
    case kStateDir: command.state_dir = value; return value.empty() ? "--state-dir is empty" : "";
    case kJournalDir:
      command.journal_dir = value;
      return value.empty() ? "--journal-dir is empty" : "";
    case kFrom:
      if (value != "now" && value != "oldest") return "--from takes now or oldest";
      command.from = value == "now" ? StartPoint::kNow : StartPoint::kOldest;
      return "";
    case kSources:
      return ChooseSources(value, command.sources)
                 ? ""
                 : "--sources takes a list of " + LoginSourceNames(", ") + ", separated by commas";
    case kSshUnit:
      command.sources.Source("ssh").unit = value;
      return value.empty() ? "--ssh-unit is empty" : "";
    case kSmbUnit:
      command.sources.Source("smb").unit = value;
      return value.empty() ? "--smb-unit is empty" : "";
    case kSshToken:
      if (value != "key" && value != "none") return "--ssh-token takes key or none";
      command.sources.Source("ssh").token = value == "key";
      return "";
    case kOnAlert:
      command.on_alert = value;
      return value.empty() || value[0] != '/' ? "--on-alert takes an absolute path" : "";
    case kHookTimeout: {
      const auto seconds = cli::ParseDecimal(value, 86400);
      if (!seconds || *seconds == 0) return "--hook-timeout takes 1 to 86400 seconds";
      command.hook_timeout_seconds = static_cast<unsigned>(*seconds);
      return "";
    }
  }
  return "unexpected option";
}

}  // namespace

CommandLine ParseCommandLine(int argc, char **argv) {
  CommandLine result;
  optind = 0;
  opterr = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, "p:hV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kJson: result.json = true; break;
      case kUntilIdle: result.until_idle = true; break;
      case 'h': result.action = cli::Action::kHelp; return result;
      case 'V': result.action = cli::Action::kVersion; return result;
      case '?': return cli::UsageError<CommandLine>("");
      default: {
        const std::string error = ApplyArgument(c, optarg, result);
        if (!error.empty()) return cli::UsageError<CommandLine>(error);
      }
    }
  }
  if (optind < argc) {
    return cli::UsageError<CommandLine>(std::string("unexpected argument '") + argv[optind] + "'");
  }
  return result;
}

std::string HelpText(const std::string &program_name) {
  return "Usage: " + program_name + " [OPTION]...\n" +
         "Follow the systemd journal and run every successful login of the sources\n"
         "(SSH, SMB, IMAP, POP3, SMTP submission, FTP) through the abnormal_login\n"
         "plugin; report the logins it finds abnormal.\n"
         "\n"
         "Each daemon's line of a successful login (see Sources) becomes a login event\n"
         "(user, uid from the passwd database, address, time, protocol, for SSH the\n"
         "key), handed to the plugin's Analyze one at a time; an IPv4-mapped address\n"
         "(::ffff:203.0.113.9) is given as its IPv4 form. An entry counts only when\n"
         "journald's own fields say the daemon wrote it: _UID, _SYSTEMD_UNIT (and for\n"
         "Postfix _COMM) its own. The same text logged by anybody else (logger -t sshd,\n"
         "systemd-cat) is a forgery: refused, counted, and said once a minute at most.\n"
         "A login of an account that the passwd database does not know is skipped.\n"
         "So is an event that the plugin's intake refuses, with a line naming it.\n"
         "\n"
         "Options:\n"
         "  -p, --plugin=PATH   load the plugin from PATH instead of the installed one\n"
         "      --state-dir=DIR\n"
         "                      keep the journal position and the outbox in DIR\n"
         "                      (default /var/lib/abnormal-login-watch)\n"
         "      --journal-dir=DIR\n"
         "                      read the journal files in DIR instead of the system's\n"
         "      --from=now|oldest\n"
         "                      where the first start begins, with no saved position:\n"
         "                      at the newest entry (default) or the oldest\n"
         "      --sources=LIST  whose logins, a list separated by commas of:\n"
         "                      " +
         LoginSourceNames(", ") +
         "\n"
         "                      (default: all of them; a source whose daemon is not\n"
         "                      installed costs nothing)\n"
         "      --ssh-unit=UNIT\n"
         "                      sshd's unit (default ssh.service)\n"
         "      --smb-unit=UNIT\n"
         "                      smbd's unit (default smbd.service)\n"
         "      --ssh-token=key|none\n"
         "                      key (default): the key's fingerprint is the login's\n"
         "                      token, as a device is; a known key from a new address\n"
         "                      is known, and a password login is judged by its\n"
         "                      country. none: no token; every SSH login is judged by\n"
         "                      its country, so every new country is reported\n"
         "      --on-alert=PROGRAM\n"
         "                      run PROGRAM (an absolute path, no shell) for each alert\n"
         "                      with the alert's JSON line on its standard input; exit\n"
         "                      status 0 is delivered, anything else is tried again\n"
         "                      later\n"
         "      --hook-timeout=SECONDS\n"
         "                      kill PROGRAM when a run takes longer (default 30)\n"
         "      --json          print each alert as one JSON line on standard output\n"
         "      --until-idle    read what the journal holds, try the outbox, and exit\n"
         "                      (once a login that waits went through; SIGINT or\n"
         "                      SIGTERM ends the run before it, the login kept for\n"
         "                      the next)\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Alerts:\n"
         "  Each alert goes to the journal, with a MESSAGE_ID of its own, so that\n"
         "    journalctl MESSAGE_ID=1f136298d5b4483ea34b2d2f4d79ca29\n"
         "  lists them; to standard output with --json; to the --on-alert program.\n"
         "  It is kept in the outbox of the state directory until all have taken it.\n"
         "  Alerts from logins older than the watcher's start are marked as backlog.\n"
         "\n"
         "  A hook that mails the alert, an executable file /usr/local/sbin/alert-mail:\n"
         "    #!/bin/sh\n"
         "      exec mail -s 'abnormal login' root\n"
         "  A hook that posts it to a webhook, /usr/local/sbin/alert-webhook:\n"
         "    #!/bin/sh\n"
         "      exec curl -fsS -m 20 --json @- https://hooks.example.org/abnormal-login\n"
         "  (a hook that reaches the network needs the service to have the network).\n"
         "\n"
         "Sources:\n" +
         LoginSourcesHelp() +
         "\n"
         "Position:\n"
         "  The cursor of the last analysed entry is kept in the state directory; a\n"
         "  restart resumes after it. When the journal no longer holds it (vacuumed),\n"
         "  the watcher resumes at the oldest entry and says how much was missed.\n"
         "  A login whose analysis failed (Analyze gave false or raised), whose account\n"
         "  could not be looked up, or whose alert the outbox could not take (a full\n"
         "  state directory: the alert is in the journal and kept in memory) waits:\n"
         "  the position stays before it, the later entries behind it, and it is\n"
         "  tried again after 1 s, doubling up to 5 min. The wait is said when it\n"
         "  starts (\"... waits: Analyze gave false; tried again in 1 s\"), then at\n"
         "  most once a minute, and in the service's status (\"1 login waits since\n"
         "  ...\"); then when the login went through.\n"
         "\n"
         "State directory:\n"
         "  Its files (cursor, outbox, outbox.rejected) must be regular files of the\n"
         "  user running login-watch, with one link; a link, a FIFO or another user's\n"
         "  file there is refused. An outbox line that cannot be read is named and\n"
         "  kept in outbox.rejected. Run by root on another user's state directory\n"
         "  (the service's), login-watch becomes that user first (its passwd group,\n"
         "  and systemd-journal), hook included; such a directory that its group or\n"
         "  others may write is refused.\n"
         "\n"
         "Summary:\n"
         "  The last line of a run counts the entries read, the logins analysed, the\n"
         "  alerts, the forgeries refused, the daemons' entries that could not be read,\n"
         "  the logins of unknown accounts and those\n"
         "  refused by intake that were skipped, the calls of Analyze that gave false\n"
         "  and that raised, and the alerts left in the outbox.\n"
         "\n" +
         cli::ExitStatusHelp("ended by SIGTERM or SIGINT, or --until-idle done\n",
                             "failed and said why (the state directory, for instance)\n",
                             "the command line was not understood\n") +
         cli::ExitStatusLine(
             kExitPluginUnusable,
             "the plugin could not be found or loaded, or has no Analyze function") +
         cli::ExitStatusLine(kExitJournalUnusable, "the journal could not be opened or read");
}

}  // namespace login_watch
