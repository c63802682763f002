// Times as the watcher's lines give them: the wall clock in µs since the epoch, a moment
// in UTC, a span in the unit that reads best.
#pragma once

#include <cstdint>
#include <string>

namespace login_watch {

// Now, in µs since the epoch (CLOCK_REALTIME).
uint64_t RealtimeNowUsec();
// "2025-12-17 19:33:20 UTC" for `usec` µs since the epoch.
std::string UtcText(uint64_t usec);
// "45 s", "12 min", "5 h" or "3 days" (rounded down) for a span of `usec` µs.
std::string SpanText(uint64_t usec);

}  // namespace login_watch
