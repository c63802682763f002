#include "progress_meter.h"

#include <cstdio>

namespace login_replay {
namespace {

double Mebibytes(unsigned long long bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// "1h02m", "3m05s" or "42s".
std::string Duration(double seconds) {
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", whole / 3600, whole / 60 % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", whole);
  }
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(std::optional<unsigned long long> total_bytes, bool enabled,
                             Clock::time_point start, Display display, bool with_time_left)
    : total_(total_bytes),
      enabled_(enabled),
      start_(start),
      display_(display),
      with_time_left_(with_time_left) {}

std::optional<std::string> ProgressMeter::Tick(unsigned long long bytes_read,
                                               unsigned long long events, Clock::time_point now) {
  if (!enabled_) return std::nullopt;
  if (display_ == Display::kLines) {
    if (now - (last_shown_ ? *last_shown_ : start_) < kLinePeriod) return std::nullopt;
  } else {
    const bool large = total_ ? *total_ >= kLargeInput : bytes_read >= kLargeInput;
    if (!large) return std::nullopt;
    if (now - start_ < std::chrono::seconds(1)) return std::nullopt;
    if (last_shown_ && now - *last_shown_ < std::chrono::milliseconds(250)) return std::nullopt;
  }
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
  std::string line = text;
  if (with_time_left_ && total_ && bytes_read > 0 && bytes_read <= *total_) {
    const double left =
        seconds * static_cast<double>(*total_ - bytes_read) / static_cast<double>(bytes_read);
    line += ", about " + Duration(left) + " left";
  }
  return line;
}

}  // namespace login_replay
