#include "backtest_steps.h"

#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "decision_names.h"
#include "exit_status.h"
#include "history_format/paths.h"
#include "log_level.h"
#include "syslog_capture.h"

namespace login_replay {
namespace {

constexpr char kProgram[] = "login-replay";

abnormal_login::CountryDatabase OpenCountries(const std::string &path,
                                              abnormal_login::CityEditions editions,
                                              Diagnostics &diagnostics, ResultWriter &writer) {
  std::vector<LoggedLine> opening;
  abnormal_login::CountryDatabase database;
  {
    const LogCapture capture(opening);
    database = abnormal_login::OpenCityDatabase(path.c_str(), GEOIP_MEMORY_CACHE, editions);
  }
  writer.WriteLog(opening);
  if (database == nullptr) {
    diagnostics.Message(std::string(kProgram) + ": " + path +
                        ": no GeoIP City database; its addresses are analysed without a country");
  }
  return database;
}

}  // namespace

CityFiles::CityFiles(const CommandLine &command, Diagnostics &diagnostics, ResultWriter &writer)
    : v4_path(command.geoip_v4.empty() ? abnormal_login::kGeoIpV4Path : command.geoip_v4),
      v6_path(command.geoip_v6.empty() ? abnormal_login::kGeoIpV6Path : command.geoip_v6),
      v4(OpenCountries(v4_path, abnormal_login::kCityEditionsV4, diagnostics, writer)),
      v6(OpenCountries(v6_path, abnormal_login::kCityEditionsV6, diagnostics, writer)) {}

MappedCityFiles::MappedCityFiles(const CityFiles &cities) {
  if (cities.v4) {
    v4 = abnormal_login::OpenCityDatabase(cities.v4_path.c_str(), GEOIP_MMAP_CACHE,
                                          abnormal_login::kCityEditionsV4);
  }
  if (cities.v6) {
    v6 = abnormal_login::OpenCityDatabase(cities.v6_path.c_str(), GEOIP_MMAP_CACHE,
                                          abnormal_login::kCityEditionsV6);
  }
}

ResultWriter::ResultWriter(std::ostream &out, Diagnostics &diagnostics, int log_level,
                           BacktestCounts &counts)
    : out_(out), diagnostics_(diagnostics), log_level_(log_level), counts_(counts) {}

void ResultWriter::WriteLog(const std::vector<LoggedLine> &lines) {
  for (const LoggedLine &logged : lines) {
    if (logged.priority <= log_level_) {
      diagnostics_.PluginLog(syslog_capture::LevelName(logged.priority), logged.text);
    } else {
      counts_.hidden_log.Count(logged.text);
    }
  }
}

void ResultWriter::Write(const EventLine &line, const EventResult &result) {
  switch (result.kind) {
    case EventResult::Kind::kBlank: return;
    case EventResult::Kind::kSkipped:
      ++counts_.lines_skipped;
      diagnostics_.Message(PositionOf(line) + ": invalid JSON, line skipped: " + result.error);
      break;
    case EventResult::Kind::kDecided: ++counts_.decided[result.decision]; break;
    case EventResult::Kind::kFailed: ++counts_.failed; break;
  }
  ++counts_.events_read;
  if (!result.log.empty()) {
    diagnostics_.SetPosition(*line.input, line.line);
    WriteLog(result.log);
    diagnostics_.ClearPosition();
  }
  out_ << result.out;
  counts_.alerts += result.alerts;
  if (ledger_ && result.has_row && !ledger_failed_) {
    rows_.push_back(result.row);
    if (result.decision == DecisionIndex(abnormal_login::DecisionKind::kAlert)) {
      rows_.back().alert_id = alert_prefix_ + std::to_string(++alerts_given_);
    }
    if (rows_.size() >= kLedgerBatch) FlushLedger();
  }
}

bool ResultWriter::OpenLedger(const std::string &path) {
  try {
    ledger_.emplace(path);
  } catch (const ledger::LedgerError &error) {
    diagnostics_.Message(std::string(kProgram) + ": " + error.what());
    return false;
  }
  alert_prefix_ = "replay-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid()) + "-";
  return true;
}

bool ResultWriter::FlushLedger() {
  if (!ledger_ || ledger_failed_) return !ledger_failed_;
  try {
    ledger_->Append(rows_);
  } catch (const ledger::LedgerError &error) {
    diagnostics_.Message(std::string(kProgram) + ": " + error.what() +
                         "; the ledger holds the events before these");
    ledger_failed_ = true;
    rows_.clear();
    return false;
  }
  rows_.clear();
  return true;
}

Progress::Progress(const EventLines &lines, Diagnostics &diagnostics, bool stderr_is_terminal,
                   BacktestClock::time_point start)
    : lines_(lines),
      diagnostics_(diagnostics),
      terminal_(stderr_is_terminal),
      meter_(
          lines.TotalBytes(), true, start,
          stderr_is_terminal ? ProgressMeter::Display::kTerminal : ProgressMeter::Display::kLines,
          true) {}

void Progress::Tick(unsigned long long events) {
  const auto text = meter_.Tick(lines_.BytesRead(), events, BacktestClock::now());
  if (!text) return;
  if (terminal_) {
    diagnostics_.Progress(std::string(kProgram) + ": " + *text);
  } else {
    diagnostics_.Message(std::string(kProgram) + ": " + *text);
  }
}

void RunEnding::End(int status, const std::string &why) {
  if (ended_) return;
  ended_ = true;
  status_ = status;
  why_ = why;
}

void RunEnding::Interrupted(int signal, const std::string &position) {
  End(kExitInterrupted, std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                            " after " + position);
}

int FinishBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                   const BacktestCounts &counts, const RunEnding &ending,
                   BacktestClock::time_point start) {
  diagnostics.EndProgress();
  out.flush();
  SummaryContext context;
  context.seconds = std::chrono::duration<double>(BacktestClock::now() - start).count();
  context.history = command.backtest_history;
  context.log_level = syslog_capture::LevelName(BacktestLogLevel(command));
  context.stopped = ending.Why();
  if (ending.Status() == kExitInterrupted) {
    context.ending =
        "; " + ending.Why() + ": the history is consistent and holds every event up to there";
  } else if (ending.Ended()) {
    context.ending = "; stopped: " + ending.Why();
  }
  diagnostics.Message(command.json ? SummaryJson(counts, context) : SummaryText(counts, context));
  if (!out) {
    diagnostics.Message(std::string(kProgram) + ": cannot write to standard output");
    return kExitInputProblem;
  }
  if (ending.Ended()) return ending.Status();
  return counts.lines_skipped > 0 || counts.inputs_unreadable > 0 ? kExitInputProblem
                                                                  : kExitSuccess;
}

int BacktestLogLevel(const CommandLine &command) {
  return command.log_level >= 0 ? command.log_level : LOG_INFO;
}

}  // namespace login_replay
