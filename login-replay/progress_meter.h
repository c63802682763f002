// The progress line that login-replay shows on a terminal while it reads a large input, and
// the progress lines that its backtest writes now and then when standard error is no
// terminal (a job of cron, nohup).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace login_replay {

// Decides when a progress line is due and what it says. It never writes anything
// itself; the caller draws the text it gives.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // Inputs smaller than this are never shown as progressing on a terminal: they finish at
  // once.
  static constexpr unsigned long long kLargeInput = 8ull << 20;
  // How often a progress line is due when the lines are written one after the other.
  static constexpr std::chrono::seconds kLinePeriod{10};

  // How the caller shows the text: one line redrawn in place on a terminal (due at most
  // every quarter second, for a large input only), or lines one after the other (due
  // every kLinePeriod, whatever the input's size).
  enum class Display { kTerminal, kLines };

  // `total_bytes`: the size of all inputs together, when every one is a regular file.
  // `enabled`: whether progress may be shown at all (standard error is a terminal).
  // `start`: when reading began.
  // `with_time_left`: the text ends with the time left when the total is known
  // (", about 1m05s left", from the rate of the bytes read so far).
  ProgressMeter(std::optional<unsigned long long> total_bytes, bool enabled,
                Clock::time_point start, Display display = Display::kTerminal,
                bool with_time_left = false);

  // Takes the bytes and events read so far and the current time. Gives the text of a
  // progress line (without "\r" or newline) when one is due: the meter is enabled, the
  // input is large (its total, or, when unknown, what was read so far), at least a
  // second has passed since the start and a quarter of a second since the last line.
  // Gives nothing otherwise.
  std::optional<std::string> Tick(unsigned long long bytes_read, unsigned long long events,
                                  Clock::time_point now);

 private:
  std::optional<unsigned long long> total_;
  bool enabled_;
  Clock::time_point start_;
  Display display_;
  bool with_time_left_;
  std::optional<Clock::time_point> last_shown_;
};

}  // namespace login_replay
