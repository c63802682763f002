// Definitions of the C library's logging entry points, see syslog_capture.h.
// This file must not see <syslog.h>: under _FORTIFY_SOURCE that header turns `syslog`
// into an inline wrapper, which would clash with the definitions below.
#include "syslog_capture.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace syslog_capture {
namespace {

struct Settings {
  Sink sink = nullptr;
  void *context = nullptr;
  bool forward = false;
};

std::mutex &Mutex() {
  static std::mutex mutex;
  return mutex;
}

Settings &CurrentSettings() {
  static Settings settings;
  return settings;
}

using RealSyslog = void (*)(int, const char *, ...);

RealSyslog RealSyslogFunction() {
  // The next definition of `syslog` after this executable's is the C library's.
  static const RealSyslog real = reinterpret_cast<RealSyslog>(dlsym(RTLD_NEXT, "syslog"));
  return real;
}

// Copies the format with every "%m" replaced by the error text, itself escaped so that
// vsnprintf prints it literally.
std::string ExpandErrno(const char *format, int saved_errno) {
  std::string out;
  char buffer[256];
  const char *error_text = strerror_r(saved_errno, buffer, sizeof buffer);
  for (const char *p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 'm') {
      for (const char *e = error_text; *e != '\0'; ++e) {
        out += *e;
        if (*e == '%') out += '%';
      }
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string VFormat(int saved_errno, const char *format, va_list args) {
  const std::string expanded = ExpandErrno(format, saved_errno);
  va_list copy;
  va_copy(copy, args);
  const int size = vsnprintf(nullptr, 0, expanded.c_str(), copy);
  va_end(copy);
  if (size <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(size) + 1);
  vsnprintf(text.data(), text.size(), expanded.c_str(), args);
  return std::string(text.data(), static_cast<size_t>(size));
}

void Deliver(int priority, const char *format, va_list args) {
  const int saved_errno = errno;
  const std::string line = VFormat(saved_errno, format, args);
  std::lock_guard<std::mutex> lock(Mutex());
  const Settings &settings = CurrentSettings();
  if (settings.sink != nullptr) settings.sink(settings.context, priority, line);
  if (settings.forward) {
    if (RealSyslog real = RealSyslogFunction()) real(priority, "%s", line.c_str());
  }
  errno = saved_errno;
}

}  // namespace

void Configure(Sink sink, void *context, bool forward_to_system_log) {
  std::lock_guard<std::mutex> lock(Mutex());
  CurrentSettings() = Settings{sink, context, forward_to_system_log};
}

std::string FormatLine(int saved_errno, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = VFormat(saved_errno, format, args);
  va_end(args);
  return line;
}

const char *LevelName(int priority) {
  static const char *const names[] = {"emerg",   "alert",  "crit", "err",
                                      "warning", "notice", "info", "debug"};
  return names[priority & 7];
}

}  // namespace syslog_capture

extern "C" {

__attribute__((visibility("default"))) void vsyslog(int priority, const char *format,
                                                    va_list args) {
  syslog_capture::Deliver(priority, format, args);
}

__attribute__((visibility("default"))) void syslog(int priority, const char *format, ...) {
  va_list args;
  va_start(args, format);
  syslog_capture::Deliver(priority, format, args);
  va_end(args);
}

__attribute__((visibility("default"))) void __vsyslog_chk(int priority, int /*flag*/,
                                                          const char *format, va_list args) {
  syslog_capture::Deliver(priority, format, args);
}

__attribute__((visibility("default"))) void __syslog_chk(int priority, int /*flag*/,
                                                         const char *format, ...) {
  va_list args;
  va_start(args, format);
  syslog_capture::Deliver(priority, format, args);
  va_end(args);
}

}  // extern "C"
