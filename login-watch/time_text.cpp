/*
 * Reads the wall clock and turns microsecond counts into text, dropping whatever is below the unit
 * shown.
 */
#include "time_text.h"

#include <time.h>

namespace login_watch {

uint64_t RealtimeNowUsec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

std::string UtcText(uint64_t usec) {
  const time_t seconds = static_cast<time_t>(usec / 1000000u);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Minutes, hours and days each start at two of the unit, so "1 days" cannot appear: 119 s stays
// "119 s", 120 s gives "2 min", 172800 s gives "2 days".
std::string SpanText(uint64_t usec) {
  const uint64_t seconds = usec / 1000000u;
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 172800) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

}  // namespace login_watch
