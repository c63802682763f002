#include "log_lines.h"

#include <atomic>
#include <mutex>
#include <new>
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

std::atomic<bool> sink_fails{false};

void Collect(void *, int priority, std::string_view text) {
  if (sink_fails) throw std::bad_alloc();
  std::lock_guard<std::mutex> lock(LogMutex());
  Lines().push_back({priority, std::string(text)});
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

void FailLogSink(bool failing) { sink_fails = failing; }

void PrintTo(const LogLine &line, std::ostream *out) {
  *out << "<" << line.priority << "> " << line.text;
}

}  // namespace testing_ground
