// login-watch: follows the systemd journal and hands each successful SSH and SMB login
// to the abnormal_login plugin's Analyze, as the appliance's host does, one at a time;
// keeps its alerts in an outbox until the journal, standard output, a hook and the mail
// queue took them.
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli_program.h"
#include "command_line.h"
#include "cursor_file.h"
#include "exit_status.h"
#include "hook_worker.h"
#include "journal_reader.h"
#include "ledger.h"
#include "outbox.h"
#include "plugin_library.h"
#include "plugin_location.h"
#include "report_page.h"
#include "start_position.h"
#include "state_error.h"
#include "state_files.h"
#include "status_report.h"
#include "test_alert.h"
#include "time_text.h"
#include "watcher.h"

#ifndef LOGIN_WATCH_VERSION
#error "LOGIN_WATCH_VERSION must be defined by the build"
#endif
#ifndef LOGIN_WATCH_INSTALLED_PLUGIN_DIR
#error "LOGIN_WATCH_INSTALLED_PLUGIN_DIR must name the plugin's directory relative to the program's"
#endif

namespace login_watch {
namespace {

const char kProgram[] = "login-watch";

volatile std::sig_atomic_t stop_signal = 0;

void AskToStop(int signal) { stop_signal = signal; }

// SIGTERM and SIGINT end the run after the event at hand (no SA_RESTART: a wait for the
// journal ends at once); SIGPIPE is ignored, so that a hook or reader that goes away is an
// error to handle, not the end of the watcher.
void SetUpSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void Say(const std::string &text) { cli::Say(stderr, kProgram, text); }

std::string SummaryLine(const WatchCounts &counts, size_t pending) {
  auto count = [](unsigned long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return count(counts.entries, "entry read, ", "entries read, ") +
         count(counts.analysed, "login analysed, ", "logins analysed, ") +
         count(counts.alerts, "alert, ", "alerts, ") +
         count(counts.forged, "forgery refused, ", "forgeries refused, ") +
         count(counts.unreadable, "unreadable login entry skipped, ",
               "unreadable login entries skipped, ") +
         count(counts.unknown_accounts, "login of an unknown account skipped, ",
               "logins of unknown accounts skipped, ") +
         count(counts.refused, "login refused by intake, ", "logins refused by intake, ") +
         std::to_string(counts.returned_false) + " false, " + std::to_string(counts.raised) +
         " raised, " + count(pending, "alert left in the outbox", "alerts left in the outbox");
}

// The line at the start: what is watched, where alerts go, the GeoIP data.
std::string StartLine(const CommandLine &command, bool learn) {
  std::string channels = "the journal";
  if (command.json) channels += ", standard output";
  if (!command.on_alert.empty()) channels += ", the hook " + command.on_alert;
  const std::vector<GeoIpFile> geoip = ReadGeoIpFiles();
  bool any = false;
  for (const GeoIpFile &file : geoip) any = any || file.problem.empty();
  return "watching " + SourcesText(command.sources) + "; alerts to " + channels + "; GeoIP: " +
         (any ? GeoIpText(geoip)
              : "none (" + GeoIpText(geoip) +
                    "): logins without a token cannot alert; install geoip-database") +
         (learn ? "; first start: learning from the journal's past" : "");
}

// The usage error of a command line that the service's wrapper made from the settings
// (watch-service): LOGIN_WATCH_SETTING_ARGS names the setting of each leading argument, so
// that the message names the setting the administrator wrote rather than the option.
std::string NameTheSetting(const CommandLine &command, char **argv) {
  const char *names = std::getenv("LOGIN_WATCH_SETTING_ARGS");
  const char *file = std::getenv("LOGIN_WATCH_SETTINGS_FILE");
  if (names == nullptr || command.error_argument <= 0) return command.error;
  const std::string where = file != nullptr ? std::string(" in ") + file : std::string();
  std::vector<std::string> settings;
  std::string list = names;
  for (size_t begin = 0; begin < list.size();) {
    size_t end = list.find(' ', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) settings.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  const auto index = static_cast<size_t>(command.error_argument);
  if (index > settings.size()) return command.error + " (in LOGIN_WATCH_OPTIONS" + where + ")";
  const std::string argument = argv[index];
  const size_t equals = argument.find('=');
  const std::string value =
      equals == std::string::npos ? std::string() : argument.substr(equals + 1);
  return settings[index - 1] + "=" + value + where + " is refused: " + command.error;
}

// --status: the report, as the state directory's owner (a root shell's call becomes the
// service's user, as a catch-up does). Gives 0, or 1 after a warning.
int ReportStatus(const CommandLine &command) {
  struct stat directory {};
  if (stat(command.state_dir.c_str(), &directory) == 0) {
    try {
      TakeStateDirectory(command.state_dir);
    } catch (const StateError &error) {
      Say(error.what());
      return kExitFailure;
    }
  }
  const StatusFacts facts = GatherStatus(command.state_dir, command.journal_dir, command.sources);
  std::fputs(StatusReportText(facts).c_str(), stdout);
  return StatusWarnings(facts).empty() ? kExitSuccess : kExitFailure;
}

// --report: the ledger's page, from the ledger alone (no plugin, no journal, nothing of the
// state directory written). Gives 0, or 1 after saying why.
int WriteReport(const CommandLine &command) {
  try {
    ledger_page::WriteReportPage(command.state_dir + "/ledger.sqlite", command.report,
                                 command.since);
  } catch (const ledger_page::LedgerPageError &error) {
    Say(error.what());
    return kExitFailure;
  }
  return kExitSuccess;
}

// The run once the plugin is loaded: the outbox, the journal, the loop. Gives the status.
int Watch(const CommandLine &command, plugin_host::AnalyzeFunction analyze) {
  const uint64_t start_usec = RealtimeNowUsec();
  const unsigned channels = kChannelJournal | (command.json ? kChannelJson : 0u) |
                            (command.on_alert.empty() ? 0u : kChannelHook) |
                            (command.mail_to.empty() ? 0u : kChannelMail);
  try {
    Outbox outbox(command.state_dir, channels, &Say);
    // Every login analysed gets its row in the ledger beside the outbox (ledger.h).
    std::optional<ledger::Ledger> logins;
    try {
      logins.emplace(command.state_dir + "/" + ledger::kLedgerFileName);
    } catch (const ledger::LedgerError &error) {
      throw StateError(error.what());
    }
    std::optional<JournalReader> journal;
    bool learn = false;
    try {
      journal.emplace(command.journal_dir, command.sources);
      for (const std::string &line : journal->UnreadableFiles()) Say(line);
      learn = FindPosition(command, *journal, &Say);
    } catch (const JournalError &error) {
      Say(error.what());
      return kExitJournalUnusable;
    }
    Say(StartLine(command, learn));
    sd_notify(0, "READY=1");
    LastFailure hook_failures;
    std::optional<HookWorker> hook;
    if (!command.on_alert.empty()) {
      // The hook's lines say its failures: the last is kept for the status file.
      auto hook_say = [&hook_failures](const std::string &line) {
        if (line.rfind("trying the hook again", 0) != 0)
          hook_failures.Note(line, RealtimeNowUsec());
        Say(line);
      };
      hook.emplace(command.on_alert, std::chrono::seconds(command.hook_timeout_seconds), outbox,
                   hook_say, !command.until_idle);
    }
    Watcher watcher({command, analyze, *journal, outbox, hook ? &*hook : nullptr, &Say, stop_signal,
                     start_usec});
    if (learn) watcher.LearnFromPast();
    watcher.KeepLedger(&*logins);
    watcher.ShowHookFailures(&hook_failures);
    try {
      watcher.Run();
    } catch (const JournalError &error) {
      Say(error.what());
      return kExitJournalUnusable;
    }
    if (stop_signal != 0) sd_notify(0, "STOPPING=1");
    if (hook) {
      hook->Stop();
      if (command.until_idle) hook->TryEachOnce();
    }
    Say(SummaryLine(watcher.Counts(), outbox.PendingCount()));
    return kExitSuccess;
  } catch (const StateError &error) {
    Say(error.what());
    return kExitFailure;
  }
}

// --prune-ledger: the ledger's old logins removed, as the state directory's owner.
int PruneTheLedger(const CommandLine &command) {
  const std::string path = command.state_dir + "/" + ledger::kLedgerFileName;
  try {
    TakeStateDirectory(command.state_dir);
    const uint64_t removed =
        ledger::PruneLedger(path, command.prune_ledger_days, static_cast<int64_t>(time(nullptr)));
    Say("removed " + std::to_string(removed) + (removed == 1 ? " login" : " logins") +
        " older than " + std::to_string(command.prune_ledger_days) + " days from " + path);
    return kExitSuccess;
  } catch (const StateError &error) {
    Say(error.what());
  } catch (const ledger::LedgerError &error) {
    Say(error.what());
  }
  return kExitFailure;
}

int Run(int argc, char **argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, LOGIN_WATCH_VERSION,
                                     HelpText(kProgram), NameTheSetting(command, argv));
  }
  if (command.status) return ReportStatus(command);
  if (!command.report.empty()) return WriteReport(command);
  if (command.prune_ledger_days != 0) return PruneTheLedger(command);
  SetUpSignals();
  if (command.test_alert) {
    try {
      // The hook and sendmail run as the service runs them: as the state directory's owner.
      TakeStateDirectory(command.state_dir);
    } catch (const StateError &error) {
      Say(error.what());
      return kExitFailure;
    }
    return SendTestAlert(command, &Say);
  }
  try {
    // Made when missing; root becomes another user's directory's owner before the plugin
    // is loaded and any state file is opened.
    TakeStateDirectory(command.state_dir);
  } catch (const StateError &error) {
    Say(error.what());
    return kExitFailure;
  }
  const auto plugin_path =
      plugin_host::LocatePlugin(command.plugin_path, LOGIN_WATCH_INSTALLED_PLUGIN_DIR, kProgram);
  if (!plugin_path) return kExitPluginUnusable;
  std::optional<plugin_host::PluginLibrary> plugin;
  try {
    plugin.emplace(*plugin_path, true);  // a daemon: loaded until the process ends
  } catch (const plugin_host::PluginLoadError &error) {
    Say(error.what());
    return kExitPluginUnusable;
  }
  return Watch(command, plugin->Analyze());
}

}  // namespace
}  // namespace login_watch

int main(int argc, char **argv) { return login_watch::Run(argc, argv); }
