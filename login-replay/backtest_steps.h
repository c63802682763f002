// The steps that every backtest shares, whether one history decides its events or
// several parts do at once: the GeoIP files, writing what an event gave in input order,
// progress, how the run ended, and the summary with the exit status.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "abnormal_login.h"
#include "backtest_summary.h"
#include "command_line.h"
#include "diagnostics.h"
#include "event_decider.h"
#include "event_lines.h"
#include "geo/country_lookup.h"
#include "ledger.h"
#include "progress_meter.h"

namespace login_replay {

using BacktestClock = std::chrono::steady_clock;

class ResultWriter;

// The City files of the command (the plugin's own by default), opened once and read
// whole into memory; a file that cannot be opened is said (the plugin's line through
// `writer`, then a message) and its addresses get no country, as with the plugin.
struct CityFiles {
  CityFiles(const CommandLine &command, Diagnostics &diagnostics, ResultWriter &writer);
  std::string v4_path;
  std::string v6_path;
  abnormal_login::CountryDatabase v4;
  abnormal_login::CountryDatabase v6;
  abnormal_login::CountryDatabases Borrowed() const { return {v4.get(), v6.get()}; }
};

// Handles of their own, for another thread, on the files of `cities` that opened:
// mapped, so that the threads share one copy of the data.
struct MappedCityFiles {
  explicit MappedCityFiles(const CityFiles &cities);
  abnormal_login::CountryDatabase v4;
  abnormal_login::CountryDatabase v6;
  abnormal_login::CountryDatabases Borrowed() const { return {v4.get(), v6.get()}; }
};

// Writes what each event line gave, in the order it is given: its output on `out`, the
// plugin's lines at or above the level on the Diagnostics with the line's position (the
// others counted), a skipped line's message; and counts it.
class ResultWriter {
 public:
  ResultWriter(std::ostream &out, Diagnostics &diagnostics, int log_level, BacktestCounts &counts);
  void Write(const EventLine &line, const EventResult &result);
  // Writes the plugin's `lines` logged outside any event (without a position).
  void WriteLog(const std::vector<LoggedLine> &lines);
  // --ledger: opens the ledger at `path`, after which each decided event's row is kept
  // (each alert given an id of this run: "replay-<start>-<pid>-<n>") and written in
  // transactions of kLedgerBatch rows. False when it cannot be opened (said).
  bool OpenLedger(const std::string &path);
  // Writes the rows kept; false when the ledger failed (said).
  bool FlushLedger();

 private:
  static constexpr size_t kLedgerBatch = 10000;
  std::optional<ledger::Ledger> ledger_;
  std::vector<ledger::LedgerRow> rows_;
  std::string alert_prefix_;
  unsigned long long alerts_given_ = 0;
  bool ledger_failed_ = false;

  std::ostream &out_;
  Diagnostics &diagnostics_;
  int log_level_;
  BacktestCounts &counts_;
};

// Shows progress now and then, as a redrawn line on a terminal or as lines.
class Progress {
 public:
  Progress(const EventLines &lines, Diagnostics &diagnostics, bool stderr_is_terminal,
           BacktestClock::time_point start);
  void Tick(unsigned long long events);

 private:
  const EventLines &lines_;
  Diagnostics &diagnostics_;
  bool terminal_;
  ProgressMeter meter_;
};

// How a run ended: recorded once, by the first step that ends it.
class RunEnding {
 public:
  // Records that the run ends with `status` and why (the first call wins).
  void End(int status, const std::string &why);
  // Records an interruption by signal `signal` after the line at `position`.
  void Interrupted(int signal, const std::string &position);
  bool Ended() const { return ended_; }
  int Status() const { return status_; }
  const std::string &Why() const { return why_; }

 private:
  bool ended_ = false;
  int status_ = 0;
  std::string why_;
};

// The end of every backtest: clears the progress line, flushes `out`, writes the
// summary (as text or JSON), and gives the exit status.
int FinishBacktest(const CommandLine &command, std::ostream &out, Diagnostics &diagnostics,
                   const BacktestCounts &counts, const RunEnding &ending,
                   BacktestClock::time_point start);

// The syslog level of the plugin's lines that a backtest shows (its --log-level).
int BacktestLogLevel(const CommandLine &command);

}  // namespace login_replay
