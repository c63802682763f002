// login-replay: replays JSON Lines login events through the abnormal_login plugin,
// the way the appliance's log-analysis host calls it, and prints the alerts.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alert_writer.h"
#include "backtest.h"
#include "cli_program.h"
#include "command_line.h"
#include "diagnostics.h"
#include "event_decider.h"
#include "exit_status.h"
#include "plugin_library.h"
#include "plugin_location.h"
#include "replay.h"
#include "report_page.h"
#include "syslog_capture.h"

#ifndef LOGIN_REPLAY_VERSION
#error "LOGIN_REPLAY_VERSION must be defined by the build"
#endif
#ifndef LOGIN_REPLAY_INSTALLED_PLUGIN_DIR
#error \
    "LOGIN_REPLAY_INSTALLED_PLUGIN_DIR must name the plugin's directory relative to the program's"
#endif

namespace login_replay {

const char kProgram[] = "login-replay";

namespace {

// The sink of syslog_capture: shows the plugin's line through the Diagnostics given as
// context.
void ShowPluginLog(void *diagnostics, int priority, std::string_view text) {
  static_cast<Diagnostics *>(diagnostics)
      ->PluginLog(syslog_capture::LevelName(priority), std::string(text));
}

// "abnormal_login" for ".../abnormal_login.so".
std::string PluginName(const std::string &path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const std::string suffix = ".so";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

// The signal that asked a backtest to stop, 0 while none has.
volatile std::sig_atomic_t stop_signal = 0;

void AskToStop(int signal) { stop_signal = signal; }

// A backtest stops at the next event on SIGINT or SIGTERM. No SA_RESTART: a read of
// standard input that waits for a line ends, so the run stops even then.
void StopOnSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Backtest(const CommandLine &command) {
  Diagnostics diagnostics(stderr, "abnormal_login");
  syslog_capture::Configure(&BacktestLogSink, &diagnostics, command.forward_to_system_log);
  struct CaptureOff {
    ~CaptureOff() { syslog_capture::Configure(nullptr, nullptr, false); }
  } capture_off;
  StopOnSignals();
  return RunBacktest(command, std::cout, diagnostics, isatty(STDERR_FILENO) == 1, stop_signal);
}

// --report with --ledger: the page of the ledger file.
int WriteReport(const CommandLine &command) {
  try {
    ledger_page::WriteReportPage(command.ledger, command.report, 0);
  } catch (const ledger_page::LedgerPageError &error) {
    cli::Say(stderr, kProgram, error.what());
    return kExitInputProblem;
  }
  return kExitSuccess;
}

int Run(int argc, char **argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != cli::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, LOGIN_REPLAY_VERSION,
                                     HelpText(kProgram), command.error);
  }
  if (!command.backtest_history.empty()) {
    const int status = Backtest(command);
    if (status != kExitSuccess || command.report.empty()) return status;
    return WriteReport(command);
  }
  if (!command.report.empty()) return WriteReport(command);

  const auto plugin_path =
      plugin_host::LocatePlugin(command.plugin_path, LOGIN_REPLAY_INSTALLED_PLUGIN_DIR, kProgram);
  if (!plugin_path) return kExitPluginUnusable;

  Diagnostics diagnostics(stderr, PluginName(*plugin_path));
  // Capture before loading, so that lines logged while the plugin initialises show too.
  syslog_capture::Configure(&ShowPluginLog, &diagnostics, command.forward_to_system_log);
  struct CaptureOff {
    ~CaptureOff() { syslog_capture::Configure(nullptr, nullptr, false); }
  } capture_off;

  std::optional<plugin_host::PluginLibrary> plugin;
  try {
    plugin.emplace(*plugin_path);
  } catch (const plugin_host::PluginLoadError &error) {
    diagnostics.Message(std::string(kProgram) + ": " + error.what());
    return kExitPluginUnusable;
  }

  AlertWriter alerts(std::cout, command.with_source);
  const ReplayCounts counts =
      Replay(command.inputs, plugin->Analyze(), alerts, diagnostics, isatty(STDERR_FILENO) == 1);
  diagnostics.Message(std::string(kProgram) + ": " + SummaryLine(counts));
  std::cout.flush();
  if (!std::cout) {  // alerts lost (a full disk, a closed pipe) must not look like success
    diagnostics.Message(std::string(kProgram) + ": cannot write the alerts to standard output");
    return kExitInputProblem;
  }
  return ExitStatusFor(counts);
}

}  // namespace
}  // namespace login_replay

int main(int argc, char **argv) {
  try {
    return login_replay::Run(argc, argv);
  } catch (const std::exception &error) {  // running out of memory, for instance
    std::cout.flush();
    cli::Say(stderr, login_replay::kProgram, error.what());
    return login_replay::kExitInputProblem;
  }
}
