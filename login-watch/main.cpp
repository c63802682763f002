// login-watch: follows the systemd journal and hands each successful SSH and SMB login
// to the abnormal_login plugin's Analyze, as the appliance's host does, one at a time;
// keeps its alerts in an outbox until the journal, standard output, a hook and the mail
// queue took them.
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli_program.h"
#include "command_line.h"
#include "cursor_file.h"
#include "exit_status.h"
#include "hook_worker.h"
#include "journal_reader.h"
#include "outbox.h"
#include "plugin_library.h"
#include "plugin_location.h"
#include "state_error.h"
#include "state_files.h"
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

// Positions the reader: after the saved cursor, or where --from says on a first start.
void FindPosition(const CommandLine &command, JournalReader &journal) {
  const std::optional<std::string> cursor = LoadCursor(command.state_dir);
  if (!cursor) {
    if (command.from == StartPoint::kOldest) {
      journal.StartAtOldest();
    } else if (journal.StartAtNewest()) {
      // The start is kept at once: logins while the watcher is stopped before its first
      // entry are then not skipped by another start "now".
      StoreCursor(command.state_dir, journal.Cursor());
    }
    return;
  }
  const ResumePoint point = journal.Resume(*cursor);
  if (point.found) return;
  std::string line =
      point.not_a_cursor
          ? "the saved position in " + command.state_dir +
                "/cursor is not a journal cursor; resuming at the journal's oldest entry"
          : "the saved position is no longer in the journal; resuming at its oldest entry";
  if (point.oldest_usec != 0) line += " (" + UtcText(point.oldest_usec) + ")";
  if (point.saved_usec != 0 && point.oldest_usec > point.saved_usec) {
    line += ": the logins of " + SpanText(point.oldest_usec - point.saved_usec) + " after " +
            UtcText(point.saved_usec) + " were not analysed";
  }
  Say(line);
}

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

// The run once the plugin is loaded: the outbox, the journal, the loop. Gives the status.
int Watch(const CommandLine &command, plugin_host::AnalyzeFunction analyze) {
  const uint64_t start_usec = RealtimeNowUsec();
  const unsigned channels = kChannelJournal | (command.json ? kChannelJson : 0u) |
                            (command.on_alert.empty() ? 0u : kChannelHook) |
                            (command.mail_to.empty() ? 0u : kChannelMail);
  try {
    Outbox outbox(command.state_dir, channels, &Say);
    std::optional<JournalReader> journal;
    try {
      journal.emplace(command.journal_dir, command.sources);
      for (const std::string &line : journal->UnreadableFiles()) Say(line);
      FindPosition(command, *journal);
    } catch (const JournalError &error) {
      Say(error.what());
      return kExitJournalUnusable;
    }
    sd_notify(0, "READY=1");
    std::optional<HookWorker> hook;
    if (!command.on_alert.empty()) {
      hook.emplace(command.on_alert, std::chrono::seconds(command.hook_timeout_seconds), outbox,
                   &Say, !command.until_idle);
    }
    Watcher watcher({command, analyze, *journal, outbox, hook ? &*hook : nullptr, &Say, stop_signal,
                     start_usec});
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

int Run(int argc, char **argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, LOGIN_WATCH_VERSION,
                                     HelpText(kProgram), command.error);
  }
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
