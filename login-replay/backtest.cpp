#include "backtest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "abnormal_login.h"
#include "backtest_steps.h"
#include "direct_history.h"
#include "exit_status.h"
#include "history_batches.h"
#include "history_format/paths.h"
#include "history_turns.h"
#include "parallel_backtest.h"

namespace login_replay {
namespace {

constexpr char kProgram[] = "login-replay";

// Whether `history` is the plugin's own history file: the same file, or the same path
// when it does not exist yet.
bool IsPluginHistory(const std::string &history) {
  if (SameFile(history, abnormal_login::kDatabasePath)) return true;
  std::error_code error;
  const auto named = std::filesystem::weakly_canonical(history, error);
  if (error) return false;
  const auto own = std::filesystem::weakly_canonical(abnormal_login::kDatabasePath, error);
  return !error && named == own;
}

// A backtest on one history, one event after the other: open, run the lines (each
// event), finish. Every way it ends early goes through `ending_`.
class SingleBacktest {
 public:
  SingleBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                 const volatile std::sig_atomic_t &stop)
      : command_(command), out_(out), diagnostics_(diagnostics), stop_(stop) {}

  // Opens the history (taking a turn when it is the plugin's own); gives false, after
  // saying why, when it cannot be had.
  bool Open(bool own);
  // Runs every line of `lines`, until they end or the run ends early.
  void RunLines(EventLines &lines, Progress &progress);
  // Commits what is left and gives the exit status after the summary.
  int Finish(BacktestClock::time_point start);

 private:
  void RunEachLine(EventLines &lines, Progress &progress);
  // Decides one line; gives false when the run ends with it.
  bool RunLine(const EventLine &line);
  // Commits the open transaction, so that the history holds every event up to `position`;
  // gives false when the commit failed and the run ends.
  bool Commit(const std::string &position);
  void HistoryFailed(const HistoryError &error);

  const CommandLine &command_;
  std::ostream &out_;
  Diagnostics &diagnostics_;
  const volatile std::sig_atomic_t &stop_;
  std::optional<HistoryTurns> turns_;
  std::optional<DirectHistory> history_;
  std::optional<HistoryBatches> batches_;
  std::optional<CityFiles> cities_;
  std::optional<EventDecider> decider_;
  std::optional<ResultWriter> writer_;
  BacktestCounts counts_;
  RunEnding ending_;
  std::string committed_to_ = "the start";  // the last event that a commit holds
};

bool SingleBacktest::Open(bool own) {
  const std::string &path = command_.backtest_history;
  try {
    if (own) {
      turns_.emplace(path);
      turns_->TakeTurn();  // the setup's statements in a turn, like the plugin's
    }
    history_.emplace(path);
    if (turns_) turns_->EndTurn();
  } catch (const HistoryError &error) {
    diagnostics_.Message(std::string(kProgram) + ": " + error.what());
    return false;
  }
  if (own) {
    diagnostics_.Message(std::string(kProgram) + ": " + path +
                         " is the plugin's own history: short transactions, taking turns with "
                         "the plugin's calls");
  }
  batches_.emplace(*history_, turns_ ? &*turns_ : nullptr);
  writer_.emplace(out_, diagnostics_, BacktestLogLevel(command_), counts_);
  if (!command_.ledger.empty() && !writer_->OpenLedger(command_.ledger)) return false;
  cities_.emplace(command_, diagnostics_, *writer_);
  decider_.emplace(command_, cities_->Borrowed(), history_->Runner());
  return true;
}

void SingleBacktest::HistoryFailed(const HistoryError &error) {
  ending_.End(kExitHistoryUnusable,
              std::string(error.what()) + "; the history holds every event up to " + committed_to_);
}

bool SingleBacktest::Commit(const std::string &position) {
  try {
    if (batches_->Commit()) {
      ++counts_.batches;
      committed_to_ = position;
      out_.flush();
    }
    return true;
  } catch (const HistoryError &error) {
    HistoryFailed(error);
    return false;
  }
}

bool SingleBacktest::RunLine(const EventLine &line) {
  EventResult result;
  if (decider_->Parse(line, result) == LineKind::kValue) {
    try {
      batches_->BeforeEvent();
    } catch (const HistoryError &error) {
      HistoryFailed(error);
      return false;
    }
    decider_->Decide(decider_->parsed(), line, result);
  }
  writer_->Write(line, result);
  if (result.kind == EventResult::Kind::kDecided || result.kind == EventResult::Kind::kFailed) {
    if (batches_->Lost()) {
      ending_.End(kExitHistoryUnusable, "the history could not be written at " + PositionOf(line) +
                                            "; the transaction since " + committed_to_ +
                                            " was rolled back");
      return false;
    }
    if (batches_->AfterEvent() && !Commit(PositionOf(line))) return false;
  }
  if (stop_ == 0) return true;
  if (Commit(PositionOf(line))) ending_.Interrupted(stop_, PositionOf(line));
  return false;
}

void SingleBacktest::RunLines(EventLines &lines, Progress &progress) {
  RunEachLine(lines, progress);
  counts_.inputs_unreadable = lines.InputsUnreadable();
}

void SingleBacktest::RunEachLine(EventLines &lines, Progress &progress) {
  EventLine line;
  for (;;) {
    const LineRead read = lines.Next(line);
    if (read == LineRead::kEnd) return;
    if (read == LineRead::kInterrupted) {
      if (Commit(lines.Position())) ending_.Interrupted(stop_, lines.Position());
      return;
    }
    if (!RunLine(line)) return;
    progress.Tick(counts_.events_read);
  }
}

int SingleBacktest::Finish(BacktestClock::time_point start) {
  if (!ending_.Ended()) Commit("the end");
  if (!writer_->FlushLedger()) ending_.End(kExitInputProblem, "the ledger cannot be written");
  return FinishBacktest(command_, out_, diagnostics_, counts_, ending_, start);
}

}  // namespace

int RunBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                bool stderr_is_terminal, const volatile std::sig_atomic_t &stop) {
  const BacktestClock::time_point start = BacktestClock::now();
  const bool own = IsPluginHistory(command.backtest_history);
  const unsigned jobs = own ? 1 : BacktestJobs(command);
  InputFileLines lines(command.inputs, diagnostics, stop);
  if (jobs > 1) {
    return RunParallelBacktest(command, jobs, lines, out, diagnostics, stderr_is_terminal, stop,
                               start);
  }
  SingleBacktest run(command, out, diagnostics, stop);
  if (!run.Open(own)) return kExitHistoryUnusable;
  Progress progress(lines, diagnostics, stderr_is_terminal, start);
  run.RunLines(lines, progress);
  return run.Finish(start);
}

}  // namespace login_replay
