// login-watch-mail: hands the mails that login-watch queued in its state directory
// (mail_queue.h) to the system's sendmail, one at a time, oldest first, and marks each
// sent; run by abnormal-login-mail.service (started by abnormal-login-mail.path when the
// queue holds a file) outside the watcher's sandbox, as the watcher's user.
// login-watch-mail --digest --mail-to=ADDRESS mails the weekly digest of the ledger
// (weekly_digest.h) instead; run by abnormal-login-digest.service, started by its timer.
#include <getopt.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "cli_program.h"
#include "decimal_number.h"
#include "history_format/paths.h"
#include "hook_runner.h"
#include "mail_message.h"
#include "mail_queue.h"
#include "state_error.h"
#include "weekly_digest.h"

#ifndef LOGIN_WATCH_VERSION
#error "LOGIN_WATCH_VERSION must be defined by the build"
#endif

namespace login_watch {
namespace {

const char kProgram[] = "login-watch-mail";

// The one piece of state shared with the signal handler. Run passes it by reference to whichever
// sending function it calls, as that function's `cancel`; nothing here sets it back to false, so a
// stop once asked for holds until the process ends.
std::atomic<bool> stopping{false};

// Does no more than store the flag, since a handler may interrupt the program anywhere; ending the
// work is left to the sending functions that read it.
void AskToStop(int) { stopping = true; }

void Say(const std::string &text) { cli::Say(stderr, kProgram, text); }

// What Parse makes of the command line. When `action` is not kRun, the other fields may be filled
// only in part, as Parse returns at the option that decided it.
struct SenderCommand {
  cli::Action action = cli::Action::kRun;
  std::string error;
  MailSettings settings;
  bool once = false;
  bool digest = false;
  // Set only together with `digest` once Parse has succeeded; a queued mail carries its own
  // recipient.
  std::string mail_to;
};

// The numbers in the text are literals: 2 s and 5 min repeat kMailFirstRetry and kMailLongestRetry
// (300 s), and 60 repeats MailSettings::timeout, so a change to one of those needs a change here.
std::string Help() {
  return std::string("Usage: ") + kProgram + " [OPTION]...\n" + "  or:  " + kProgram +
         " --digest --mail-to=ADDRESS [OPTION]...\n" +
         "Send the mails that login-watch --mail-to queued in its state directory\n"
         "through the system's sendmail, oldest first, and mark each one sent.\n"
         "With --digest, mail the weekly digest of the ledger instead.\n"
         "\n"
         "A mail that sendmail does not take is tried again after 2 s, the wait\n"
         "doubled after each further failure up to 5 min, the later mails waiting\n"
         "behind it; the run ends once the queue is empty. Each mail is sent at\n"
         "least once; twice only when the run dies between sendmail's success and\n"
         "the mark's sync.\n"
         "\n"
         "The digest (LOGIN_WATCH_DIGEST=weekly, abnormal-login-digest.timer) of a\n"
         "week, Monday 00:00 to Monday 00:00 in the server's zone: its users, logins,\n"
         "alerts and countries, each alert with its reason, and the ledger's page of\n"
         "the week attached. Each week over and not yet mailed is mailed (at most the\n"
         "last 4; on the first run the last week only); the file digest.sent of the\n"
         "state directory keeps the last one mailed, so a rerun mails nothing twice\n"
         "and a failed sendmail is tried again at the next run.\n"
         "\n"
         "Options:\n"
         "      --state-dir=DIR  login-watch's state directory (default\n"
         "                       /var/lib/abnormal-login-watch)\n"
         "      --sendmail=PROGRAM\n"
         "                       run PROGRAM -oi -odi -- ADDRESS with the mail on\n"
         "                       its input (default /usr/sbin/sendmail)\n"
         "      --history=FILE   the plugin's history, read for the user's known\n"
         "                       sources (default the plugin's; empty: none)\n"
         "      --timeout=SECONDS\n"
         "                       kill a sendmail run that takes longer (default 60)\n"
         "      --host=NAME      the server's name in the mails (default the host's)\n"
         "      --once           try each queued mail once, then exit\n"
         "      --digest         mail the weekly digest of the ledger\n"
         "      --mail-to=ADDRESS\n"
         "                       the digest's recipient (user or user@domain)\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the version and exit\n"
         "\n" +
         cli::ExitStatusHelp(
             "the queue is empty (--once: every mail was sent;\n"
             "     --digest: every digest due was mailed)\n",
             "a mail was not sent, or the queue cannot be read\n",
             "the command line was not understood\n");
}

// Checks each value as its option is met, and the combinations only after the loop, because
// options may come in any order. Help, version or a bad value returns at once: "--digest --help"
// gives the help although --mail-to is missing.
SenderCommand Parse(int argc, char **argv) {
  // Starting at 256 keeps these codes clear of the characters getopt_long returns, such as 'h',
  // 'V' and '?'.
  enum : int { kStateDir = 256, kSendmail, kHistory, kTimeout, kHost, kOnce, kDigest, kMailTo };
  static const option options[] = {
      {"state-dir", required_argument, nullptr, kStateDir},
      {"sendmail", required_argument, nullptr, kSendmail},
      {"history", required_argument, nullptr, kHistory},
      {"timeout", required_argument, nullptr, kTimeout},
      {"host", required_argument, nullptr, kHost},
      {"once", no_argument, nullptr, kOnce},
      {"digest", no_argument, nullptr, kDigest},
      {"mail-to", required_argument, nullptr, kMailTo},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  SenderCommand command;
  // Set before the options are read, so that an empty --history= can still replace it and mean no
  // history; the default within MailSettings is empty.
  command.settings.history = abnormal_login::kDatabasePath;
  // In glibc, 0 rather than 1 makes getopt start afresh, its internal scanning state included.
  optind = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "hV", options, nullptr);
    if (c == -1) break;
    // optarg is null for an option without an argument, and a std::string must not be built from a
    // null pointer.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'h': command.action = cli::Action::kHelp; return command;
      case 'V': command.action = cli::Action::kVersion; return command;
      case kStateDir:
        if (value.empty()) return cli::UsageError<SenderCommand>("--state-dir is empty");
        command.settings.state_dir = value;
        break;
      case kSendmail:
        if (value.empty() || value[0] != '/') {
          return cli::UsageError<SenderCommand>("--sendmail takes an absolute path");
        }
        command.settings.sendmail = value;
        break;
      case kHistory: command.settings.history = value; break;
      case kTimeout: {
        // Zero parses as a number but would leave sendmail no time at all, so it is refused apart
        // from text that does not parse.
        const auto seconds = cli::ParseDecimal(value, 3600);
        if (!seconds || *seconds == 0) {
          return cli::UsageError<SenderCommand>("--timeout takes 1 to 3600 seconds");
        }
        // Converted to the field's milliseconds: --timeout=90 is stored as 90000 ms.
        command.settings.timeout = std::chrono::seconds(*seconds);
        break;
      }
      case kHost: command.settings.host = value; break;
      case kOnce: command.once = true; break;
      case kDigest: command.digest = true; break;
      case kMailTo:
        if (!IsMailAddress(value)) {
          return cli::UsageError<SenderCommand>(
              "--mail-to takes one mail address (user or "
              "user@domain), not '" +
              value + "'");
        }
        command.mail_to = value;
        break;
      // For an unknown option or a missing argument getopt_long has already printed its own
      // message, so the error text stays empty.
      default: return cli::UsageError<SenderCommand>("");
    }
  }
  // GNU getopt_long moves words that are no options behind the options, so argv[optind] is the
  // first of them wherever it was typed.
  if (optind < argc) {
    return cli::UsageError<SenderCommand>(std::string("unexpected argument '") + argv[optind] +
                                          "'");
  }
  if (command.digest && command.mail_to.empty()) {
    return cli::UsageError<SenderCommand>("--digest needs --mail-to (LOGIN_WATCH_MAIL_TO)");
  }
  // The queue's modes never read mail_to; without this check the address would be dropped silently
  // and the queued mails sent to their own recipients.
  if (!command.digest && !command.mail_to.empty()) {
    return cli::UsageError<SenderCommand>("--mail-to is the digest's: it needs --digest");
  }
  if (command.digest && command.once) {
    return cli::UsageError<SenderCommand>("--once is the queue's: not with --digest");
  }
  return command;
}

// Parses, then sets up signals and child handling before anything is sent, so that a stop or a
// broken pipe during the first mail is already covered. The exit status comes from the result of
// the one mode chosen.
int Run(int argc, char **argv) {
  const SenderCommand command = Parse(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, LOGIN_WATCH_VERSION, Help(),
                                     command.error);
  }
  // Zeroed, so sa_flags lacks SA_RESTART: a blocking call that the signal interrupts can fail with
  // EINTR instead of resuming, which lets a stop be noticed during a wait.
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A sendmail that exits before reading its whole input would otherwise kill this process by
  // SIGPIPE; ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // What sendmail leaves running (a delivery it forked) comes back to this process, to be
  // reaped rather than left to init.
  AdoptOrphans();
  try {
    if (command.digest) {
      const DigestRun run = SendDigests(command.settings, command.mail_to,
                                        static_cast<int64_t>(time(nullptr)), &Say, stopping);
      return run.failure.empty() ? cli::kExitSuccess : cli::kExitFailure;
    }
    if (command.once) {
      // Only `failed` decides the status: temporary files of a queueing still in progress are
      // counted in `waiting` and do not make the run a failure.
      return SendQueueOnce(command.settings, &Say, stopping).failed == 0 ? cli::kExitSuccess
                                                                         : cli::kExitFailure;
    }
    // A stop (SIGTERM) leaves the rest queued for the next run: no failure.
    return SendUntilEmpty(command.settings, &Say, stopping) || stopping ? cli::kExitSuccess
                                                                        : cli::kExitFailure;
  } catch (const StateError &error) {
    // Reached when the state directory cannot be used, for instance when the queue cannot be read.
    // A mail that sendmail refuses does not come this way but through the results above.
    Say(error.what());
    return cli::kExitFailure;
  }
}

}  // namespace
}  // namespace login_watch

int main(int argc, char **argv) { return login_watch::Run(argc, argv); }
