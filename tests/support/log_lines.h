// The system-log lines the plugin wrote, captured in this test executable.
#pragma once

#include <string>
#include <vector>

namespace testing_ground {

struct LogLine {
  int priority;
  std::string text;
  bool operator==(const LogLine &other) const {
    return priority == other.priority && text == other.text;
  }
};

// Every line logged since the last ClearLog, in order. Thread-safe.
std::vector<LogLine> CapturedLog();
void ClearLog();

// While `failing`, the capture's sink raises std::bad_alloc for every line instead of
// keeping it, as a sink whose allocation fails would.
void FailLogSink(bool failing);

// Prints a line for gtest's failure messages.
void PrintTo(const LogLine &line, std::ostream *out);

}  // namespace testing_ground
