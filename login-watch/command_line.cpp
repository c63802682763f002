#include "command_line.h"

#include <getopt.h>

#include "decimal_number.h"
#include "exit_status.h"
#include "history_format/paths.h"
#include "mail_message.h"
#include "since_date.h"

namespace login_watch {
namespace {

enum LongOnly : int {
  kStateDir = 256,
  kJournalDir,
  kFrom,
  kSources,
  kSshUnit,
  kSmbUnit,
  kUnit,
  kSshToken,
  kOnAlert,
  kHookTimeout,
  kJson,
  kUntilIdle,
  kHistory,
  kStatus,
  kMailTo,
  kSendmail,
  kTestAlert,
  kReport,
  kSince,
  kPruneLedger,
};

const option kOptions[] = {
    {"plugin", required_argument, nullptr, 'p'},
    {"state-dir", required_argument, nullptr, kStateDir},
    {"journal-dir", required_argument, nullptr, kJournalDir},
    {"from", required_argument, nullptr, kFrom},
    {"sources", required_argument, nullptr, kSources},
    {"ssh-unit", required_argument, nullptr, kSshUnit},
    {"smb-unit", required_argument, nullptr, kSmbUnit},
    {"unit", required_argument, nullptr, kUnit},
    {"ssh-token", required_argument, nullptr, kSshToken},
    {"on-alert", required_argument, nullptr, kOnAlert},
    {"hook-timeout", required_argument, nullptr, kHookTimeout},
    {"json", no_argument, nullptr, kJson},
    {"until-idle", no_argument, nullptr, kUntilIdle},
    {"history", required_argument, nullptr, kHistory},
    {"status", no_argument, nullptr, kStatus},
    {"prune-ledger", required_argument, nullptr, kPruneLedger},
    {"mail-to", required_argument, nullptr, kMailTo},
    {"sendmail", required_argument, nullptr, kSendmail},
    {"test-alert", no_argument, nullptr, kTestAlert},
    {"report", required_argument, nullptr, kReport},
    {"since", required_argument, nullptr, kSince},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Applies one option with an argument; gives the usage error, empty when it is sound.
std::string ApplyArgument(int option, const std::string &value, CommandLine &command) {
  switch (option) {
    case 'p': command.plugin_path = value; return value.empty() ? "the plugin path is empty" : "";
    case kStateDir: command.state_dir = value; return value.empty() ? "--state-dir is empty" : "";
    case kHistory: command.history = value; return value.empty() ? "--history is empty" : "";
    case kJournalDir:
      command.journal_dir = value;
      return value.empty() ? "--journal-dir is empty" : "";
    case kFrom:
      if (value == "learn") {
        command.from = StartPoint::kLearn;
      } else if (value == "now") {
        command.from = StartPoint::kNow;
      } else if (value == "oldest") {
        command.from = StartPoint::kOldest;
      } else {
        return "--from takes learn, now or oldest";
      }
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
    case kUnit: return ChooseSourceUnit(value, command.sources) ? "" : SourceUnitUsage();
    case kSshToken:
      if (value != "key" && value != "none") return "--ssh-token takes key or none";
      command.sources.Source("ssh").token = value == "key";
      return "";
    case kOnAlert:
      command.on_alert = value;
      return value.empty() || value[0] != '/' ? "--on-alert takes an absolute path" : "";
    case kMailTo:
      command.mail_to = value;
      return IsMailAddress(value) ? ""
                                  : "--mail-to takes one mail address (user or user@domain, "
                                    "letters, digits and . _ + = % -)";
    case kSendmail:
      command.sendmail = value;
      return value.empty() || value[0] != '/' ? "--sendmail takes an absolute path" : "";
    case kReport: command.report = value; return value.empty() ? "--report is empty" : "";
    case kSince: {
      const auto since = ledger_page::SinceDate(value);
      if (!since) return "--since takes a date, YYYY-MM-DD";
      command.since = *since;
      return "";
    }
    case kPruneLedger: {
      const auto days = cli::ParseDecimal(value, 100000);
      if (!days || *days == 0) return "--prune-ledger takes 1 to 100000 days";
      command.prune_ledger_days = static_cast<unsigned>(*days);
      return "";
    }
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
  result.history = abnormal_login::kDatabasePath;
  optind = 0;
  opterr = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, "p:hV", kOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case kJson: result.json = true; break;
      case kUntilIdle: result.until_idle = true; break;
      case kStatus: result.status = true; break;
      case kTestAlert: result.test_alert = true; break;
      case 'h': result.action = cli::Action::kHelp; return result;
      case 'V': result.action = cli::Action::kVersion; return result;
      case '?': return cli::UsageError<CommandLine>("");
      default: {
        const std::string error = ApplyArgument(c, optarg, result);
        if (!error.empty()) {
          CommandLine refused = cli::UsageError<CommandLine>(error);
          // (--name=value: the argument just passed; --name value: the one before it)
          refused.error_argument =
              optind >= 2 && std::string(argv[optind - 1]).find('=') == std::string::npos
                  ? optind - 2
                  : optind - 1;
          return refused;
        }
      }
    }
  }
  if (optind < argc) {
    return cli::UsageError<CommandLine>(std::string("unexpected argument '") + argv[optind] + "'");
  }
  if (result.since != 0 && result.report.empty()) {
    return cli::UsageError<CommandLine>("--since goes with --report");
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
         "      --history=FILE  the plugin's history, read (never written) before each\n"
         "                      login is analysed, to say why an alert was raised\n"
         "                      (default: the installed plugin's own)\n"
         "      --from=learn|now|oldest\n"
         "                      where the first start begins, with no saved position.\n"
         "                      learn (default): first analyse every login the journal\n"
         "                      holds, oldest first, so that each user's first login\n"
         "                      and known sources come from the past, sending no alert\n"
         "                      for them (counted and said once), then follow live\n"
         "                      logins; a stop before the end learns again next time.\n"
         "                      now: at the newest entry. oldest: every past login\n"
         "                      analysed and its alerts sent, marked as backlog\n"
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
         "      --unit=SOURCE=UNIT\n"
         "                      the unit of SOURCE's daemon where it runs in another\n"
         "                      unit than its default (the sources below), once for\n"
         "                      each such source: --unit=smtp=postfix.service; for\n"
         "                      Dovecot, give imap and pop3 each\n"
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
         "      --mail-to=ADDRESS\n"
         "                      mail each alert to ADDRESS through the mail sender\n"
         "                      (see Alerts)\n"
         "      --sendmail=PROGRAM\n"
         "                      --test-alert's mail program (default\n"
         "                      /usr/sbin/sendmail)\n"
         "      --test-alert    send one test alert through every channel and exit\n"
         "      --json          print each alert as one JSON line on standard output\n"
         "      --prune-ledger=DAYS\n"
         "                      remove the logins older than DAYS days from the ledger\n"
         "                      (ledger.sqlite in the state directory) and exit\n"
         "      --status        report on the installed watcher (its status file, the\n"
         "                      sources' last logins, the position, the GeoIP data)\n"
         "                      and exit: 0 when all is well, 1 after a warning\n"
         "      --until-idle    read what the journal holds, try the outbox, and exit\n"
         "                      (once a login that waits went through; SIGINT or\n"
         "                      SIGTERM ends the run before it, the login kept for\n"
         "                      the next)\n"
         "      --report=FILE   write the page of the ledger (the state directory's\n"
         "                      ledger.sqlite) to FILE and exit (see Page)\n"
         "      --since=YYYY-MM-DD\n"
         "                      with --report: leave the logins before that day (in\n"
         "                      the server's time zone) out\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Alerts:\n"
         "  Each alert goes to the journal, with a MESSAGE_ID of its own, so that\n"
         "    journalctl MESSAGE_ID=1f136298d5b4483ea34b2d2f4d79ca29\n"
         "  lists them; to standard output with --json; to the --on-alert program;\n"
         "  to the mail queue with --mail-to.\n"
         "  It is kept in the outbox of the state directory until all have taken it.\n"
         "  Alerts from logins older than the watcher's start are marked as backlog\n"
         "  and say how late they are.\n"
         "\n"
         "  The journal entry's MESSAGE says why (what the history did not know):\n"
         "    abnormal login: alice (uid 1000) from 203.0.113.10, FR, over SSH: new\n"
         "    key SHA256:... from a new address; known: 2 keys, 3 addresses, DE\n"
         "  and its fields are ALERT_USER, ALERT_UID, ALERT_IP, ALERT_TIMESTAMP,\n"
         "  ALERT_TOKEN (a key's fingerprint in full, any other token masked),\n"
         "  ALERT_COUNTRY_CODE, ALERT_PROTOCOL, ALERT_USER_AGENT, ALERT_REASON,\n"
         "  ALERT_BACKLOG and ALERT_LATE_SECONDS (an alert raised late) and ALERT_ID.\n"
         "  The JSON line is the plugin's alert (\"label\", \"args\") with \"reason\",\n"
         "  and \"backlog\": true with \"late\" for an alert raised late. A reason\n"
         "  that cannot be had (the history unreadable, or changed by another writer\n"
         "  meanwhile) reads \"reason unavailable\"; the alert goes out all the same.\n"
         "\n"
         "  Mail: --mail-to=ADDRESS (the service's LOGIN_WATCH_MAIL_TO) queues each\n"
         "  alert's mail in the state directory's mail/; login-watch-mail, run by\n"
         "  abnormal-login-mail.service outside the watcher's sandbox, hands it to\n"
         "  /usr/sbin/sendmail (retried after a growing wait, each mail at least\n"
         "  once). A hook cannot mail through the local mail system: under the\n"
         "  service, mail and sendmail fail (setuid: Operation not permitted).\n"
         "\n"
         "  Digest: with LOGIN_WATCH_DIGEST=weekly (and LOGIN_WATCH_MAIL_TO),\n"
         "  abnormal-login-digest.timer runs login-watch-mail --digest each Monday:\n"
         "  a mail of the past week's users, logins, alerts with their reasons and\n"
         "  countries, with the week's --report page attached; digest.sent in the\n"
         "  state directory keeps a week from being mailed twice.\n"
         "\n"
         "  A hook that posts the alert to a webhook, /usr/local/sbin/alert-webhook\n"
         "  (the service needs the network: LOGIN_WATCH_HOOK_NETWORK=yes):\n"
         "    #!/bin/sh\n"
         "      exec curl -fsS -m 20 --json @- https://hooks.example.org/abnormal-login\n"
         "  A hook that keeps each alert in a file of the state directory, which\n"
         "  the service may write, /usr/local/sbin/alert-log:\n"
         "    #!/bin/sh\n"
         "      exec tee -a /var/lib/abnormal-login-watch/alerts.jsonl >/dev/null\n"
         "\n"
         "  --test-alert sends one test alert (user \"test-alert\", marked as a test:\n"
         "  ALERT_TEST=1 in the journal, \"test\": true in the JSON, \"[test]\" in the\n"
         "  mail's subject) through every channel the options name, now: the\n"
         "  journal, --json, the hook, and the mail straight to sendmail. It says\n"
         "  for each whether it was delivered, and exits with 0 only when all were.\n"
         "  It loads no plugin and touches neither the history nor the outbox. With\n"
         "  the service's settings:\n"
         "    /usr/lib/abnormal_login/watch-service --test-alert\n"
         "\n"
         "Sources:\n" +
         LoginSourcesHelp() +
         "\n"
         "Samba:\n"
         "  smbd reports its logins to the journal with, in smb.conf's [global]:\n"
         "    logging = systemd\n"
         "      log level = 1 auth_json_audit:3\n"
         "  Debian's smb.conf has \"logging = file\" in [global]: change that line (a\n"
         "  line added above it is overridden), then check with\n"
         "    testparm -sv | grep -E 'logging|log level'\n"
         "  (logging = systemd, log level = 1: testparm leaves the classes out) and\n"
         "  restart smbd.\n"
         "\n"
         "Status:\n"
         "  The running watcher keeps a small status file (status) in the state\n"
         "  directory: its sources and channels, the logins analysed and alerts raised\n"
         "  since its start and today, what the first start learned, the alerts\n"
         "  pending, a login that waits, the hook's last failure. It is written at\n"
         "  the start, at most every 10 s while logins come, and at the stop; the\n"
         "  service's status line (systemctl status) says \"following the journal:\n"
         "  N logins, M alerts since the start\". --status reads it, with the time of\n"
         "  the saved position, each source's unit and last login in the journal, and\n"
         "  the GeoIP files and the date of their data, and prints a warning line for\n"
         "  each thing to mend: the watcher not running, a login that waits, smbd\n"
         "  running with no audit in the journal, no GeoIP data, alerts held by a\n"
         "  failing hook, mails that sendmail has not taken for 10 minutes.\n"
         "\n"
         "Page:\n"
         "  --report=FILE writes one HTML page of the ledger of the logins analysed:\n"
         "  the users, logins, alerts and countries of the period; the alerts with\n"
         "  their reasons; for each user a timeline of the logins by day with the\n"
         "  alerts marked, the countries, and the sources (address, country, key or\n"
         "  token, protocol, first and last seen, logins). It needs no network, reads\n"
         "  with JavaScript off, and sorts and filters with it on. It reads only the\n"
         "  ledger, opened read-only: no plugin is loaded, no journal opened.\n"
         "    login-watch --report=/root/logins.html --since=2027-01-01\n"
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
         "  Its files (cursor, outbox, outbox.rejected, status) must be regular files\n"
         "  of the user running login-watch, with one link; a link, a FIFO or another\n"
         "  user's file there is refused. An outbox line that cannot be read is named and\n"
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
         cli::ExitStatusHelp(
             "ended by SIGTERM or SIGINT, --until-idle done, or --test-alert\n"
             "     delivered to every channel\n",
             "failed and said why (the state directory, for instance),\n"
             "     or a channel did not take --test-alert's alert\n",
             "the command line was not understood\n") +
         cli::ExitStatusLine(
             kExitPluginUnusable,
             "the plugin could not be found or loaded, or has no Analyze function") +
         cli::ExitStatusLine(kExitJournalUnusable, "the journal could not be opened or read");
}

}  // namespace login_watch
