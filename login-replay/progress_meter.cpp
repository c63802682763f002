#include "progress_meter.h"

#include <cstdio>

namespace login_replay {
namespace {

double Mebibytes(unsigned long long bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

ProgressMeter::ProgressMeter(std::optional<unsigned long long> total_bytes, bool enabled,
                             Clock::time_point start)
    : total_(total_bytes), enabled_(enabled), start_(start) {}

std::optional<std::string> ProgressMeter::Tick(unsigned long long bytes_read,
                                               unsigned long long events, Clock::time_point now) {
  if (!enabled_) return std::nullopt;
  const bool large = total_ ? *total_ >= kLargeInput : bytes_read >= kLargeInput;
  if (!large) return std::nullopt;
  if (now - start_ < std::chrono::seconds(1)) return std::nullopt;
  if (last_shown_ && now - *last_shown_ < std::chrono::milliseconds(250)) return std::nullopt;
  last_shown_ = now;

  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = static_cast<double>(events) / seconds;
  char text[160];
  if (total_ && *total_ > 0) {
    const double percent = 100.0 * static_cast<double>(bytes_read) / static_cast<double>(*total_);
    std::snprintf(text, sizeof text, "%.1f of %.1f MiB read (%.0f%%), %.0f events/s",
                  Mebibytes(bytes_read), Mebibytes(*total_), percent, rate);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB read, %.0f events/s", Mebibytes(bytes_read), rate);
  }
  return std::string(text);
}

}  // namespace login_replay
