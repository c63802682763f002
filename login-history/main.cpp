// login-history: the administrator's command for the abnormal_login plugin's login
// history: list and show what the plugin knows, export it, check the file, and forget
// sources or prune old ones while the plugin goes on writing the file.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "account_names.h"
#include "cli_program.h"
#include "command_line.h"
#include "history_database.h"
#include "history_error.h"
#include "history_files.h"
#include "history_format/paths.h"
#include "history_owner.h"
#include "history_schema.h"
#include "read_commands.h"
#include "spool_file.h"
#include "time_text.h"
#include "write_commands.h"

#ifndef LOGIN_HISTORY_VERSION
#error "LOGIN_HISTORY_VERSION must be defined by the build"
#endif

namespace login_history {
namespace {

const char kProgram[] = "login-history";

bool IsWriteCommand(Command command) {
  return command == Command::kForget || command == Command::kPrune;
}

// The token of --token -: the first line of standard input, without its line end.
std::string TokenFromStandardInput() {
  std::string token;
  if (!std::getline(std::cin, token)) throw HistoryError("--token -: no line on standard input");
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) throw HistoryError("--token -: the line on standard input is empty");
  return token;
}

// What forget is asked, of `uid` (the operand, or the uid of its name), with the token as
// read (`token`: --token, or the line of --token -).
ForgetRequest ForgetRequestOf(const CommandLine &command, int64_t uid, const std::string &token,
                              bool aligned) {
  ForgetRequest request;
  request.uid = uid;
  request.selector = command.selector;
  request.source_id = command.source_id;
  request.value = command.selector == Selector::kIp ? command.ip : token;
  request.restart_learning = command.restart_learning;
  request.dry_run = command.dry_run;
  request.show_tokens = command.show_tokens;
  request.aligned = aligned;
  return request;
}

// check's report of a file it does not open (a WAL file), through `output`.
void ReportUnopened(const WalModeError &error, const CommandLine &command, SpoolFile &output,
                    int &status) {
  ReportFindings(error.path(), {{Finding::Severity::kProblem, error.finding()}}, command.json,
                 output.stream());
  output.CopyTo(stdout);
  status = cli::kExitFailure;
}

// The names of the uids printed could not all be looked up: the output is written, and
// the command says why names are missing and fails.
void ReportNameFailure(const AccountNames &names, int &status) {
  if (names.failure().empty()) return;
  std::fflush(stdout);
  cli::Say(stderr, kProgram, names.failure());
  status = cli::kExitFailure;
}

void RunCommand(const CommandLine &command, const std::string &path, int &status) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A user name is looked up before anything is opened: an unknown one changes nothing.
  const int64_t uid = command.user.empty() ? command.uid : UidOfAccount(command.user);
  AccountNames names;
  const bool writes = IsWriteCommand(command.command) && !command.dry_run;
  std::string token = command.token;
  if (command.selector == Selector::kToken && token == "-") token = TokenFromStandardInput();
  // The output waits in a temporary file until the command has let go of the file: a slow
  // reader of the output (a pager, a full pipe) must not keep the plugin's calls waiting.
  // Made before root becomes the history's owner, in root's own temporary directory.
  std::optional<SpoolFile> output;
  if (command.command != Command::kExport) output.emplace();
  ActAsHistoryOwner(path);

  std::optional<HistoryDatabase> opened;
  try {
    opened.emplace(path, writes ? Access::kWrite : Access::kRead);
  } catch (const WalModeError &error) {
    if (command.command != Command::kCheck) throw;
    ReportUnopened(error, command, *output, status);
    return;
  }
  const HistoryDatabase &file = *opened;
  OutputStyle style;
  style.json = command.json;
  style.aligned = isatty(STDOUT_FILENO) == 1;
  style.show_tokens = command.show_tokens;
  style.zone = command.local_time ? Zone::kLocal : Zone::kUtc;
  if (command.command == Command::kExport) {  // it lets go of the file before each write
    ExportSources(file, command.format, style, names, stdout);
    ReportNameFailure(names, status);
    return;
  }
  std::FILE *const out = output->stream();
  switch (command.command) {
    case Command::kUsers: ListUsers(file, style, names, now, out); break;
    case Command::kShow: ShowUser(file, uid, style, names, now, out); break;
    case Command::kCheck:
      if (CheckHistory(file, command.json, out) != 0) status = cli::kExitFailure;
      break;
    case Command::kForget:
      Forget(file, ForgetRequestOf(command, uid, token, style.aligned), out);
      break;
    case Command::kPrune: {
      const int64_t before =
          command.before ? *command.before : now - *command.not_seen_for_days * kSecondsPerDay;
      Prune(file, before, command.dry_run, out);
      break;
    }
    case Command::kExport: break;
  }
  opened.reset();  // the file let go of before the output is copied
  output->CopyTo(stdout);
  ReportNameFailure(names, status);
}

void StopAtTheNextBatch(int) { RequestStop(); }

// A write command stopped by Ctrl-C, the end of its session or a kill finishes the batch
// it is in, says what it did and ends with cli::kExitFailure.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = StopAtTheNextBatch;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int Run(int argc, char **argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  if (command.action != CommandLine::Action::kRun) {
    return cli::AnswerWithoutRunning(command.action, kProgram, LOGIN_HISTORY_VERSION,
                                     HelpText(kProgram, abnormal_login::kDatabasePath),
                                     command.error);
  }

  const std::string path = command.file.empty() ? abnormal_login::kDatabasePath : command.file;
  int status = cli::kExitSuccess;
  if (IsWriteCommand(command.command) && !command.dry_run) CatchStopSignals();
  try {
    RunCommand(command, path, status);
  } catch (const std::exception &error) {  // HistoryError; or out of memory, for instance
    std::fflush(stdout);
    cli::Say(stderr, kProgram, error.what());
    return cli::kExitFailure;
  }
  // Output lost (a full disk, a closed pipe) must not look like success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    cli::Say(stderr, kProgram, "cannot write to standard output");
    return cli::kExitFailure;
  }
  if (StoppedEarly()) {
    cli::Say(stderr, kProgram, "stopped by a signal; the file holds every batch done before it");
    return cli::kExitFailure;
  }
  return status;
}

}  // namespace
}  // namespace login_history

int main(int argc, char **argv) { return login_history::Run(argc, argv); }
