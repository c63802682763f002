#include "log_lines.h"

#include <mutex>
#include <ostream>

#include "syslog_capture.h"

namespace testing_ground {
namespace {

std::mutex &LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<LogLine> &Lines() {
  static std::vector<LogLine> lines;
  return lines;
}

void Collect(void *, int priority, const std::string &text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Lines().push_back({priority, text});
}

// Installs the sink before any test runs; lines are kept out of the real system log.
const bool kInstalled = [] {
  syslog_capture::Configure(Collect, nullptr, false);
  return true;
}();

}  // namespace

std::vector<LogLine> CapturedLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return Lines();
}

void ClearLog() {
  std::lock_guard<std::mutex> lock(LogMutex());
  Lines().clear();
}

void PrintTo(const LogLine &line, std::ostream *out) {
  *out << "<" << line.priority << "> " << line.text;
}

}  // namespace testing_ground
