// A backtest whose events several parts decide at once, each part on a history of its
// own, for the users that fall in it (user_partition.h): a decision reads and writes only
// its user's rows, so each part gives exactly the decisions that one history in input
// order gives. Threads, not processes: the parts share the read-only GeoIP data and the
// lines read, and give back their results without copying them through pipes; the
// decision code keeps no state between calls, and each part has its own connection,
// GeoIP handles and writers, so nothing else is shared.
//
// One thread reads the lines into chunks and writes the results in input order; the
// part threads parse the chunks (any part, any chunk) to find each event's part, and
// decide their users' events (each part its own, chunk after chunk, each line parsed again
// into a tree of the part's own, refilled in place). At most a window of chunks is in
// flight and written chunks are used again, so memory stays flat however long the stream
// and no value is made in one thread and freed in another. What a part's thread raises
// ends the run with its message. At the end the parts' rows replace HISTORY's in one
// transaction (part_histories.h).
#pragma once

#include <csignal>
#include <ostream>

#include "backtest_steps.h"
#include "command_line.h"
#include "diagnostics.h"
#include "event_lines.h"

namespace login_replay {

// The parts of the command's backtest: its --jobs, or the processors (at most 8).
unsigned BacktestJobs(const CommandLine &command);

// Runs the backtest of `command` with `jobs` (2 or more) parts on the lines of `lines`;
// as RunBacktest (backtest.h), but the history must not be the plugin's own.
int RunParallelBacktest(const CommandLine &command, unsigned jobs, EventLines &lines,
                        std::ostream &out, Diagnostics &diagnostics, bool stderr_is_terminal,
                        const volatile std::sig_atomic_t &stop, BacktestClock::time_point start);

}  // namespace login_replay
