// Definitions of the C library's logging entry points, see syslog_capture.h.
// This file must not see <syslog.h>: under _FORTIFY_SOURCE that header turns `syslog`
// into an inline wrapper, which would clash with the definitions below.
#include "syslog_capture.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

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

// Appends `text` to the format being built in `out` (`length` bytes so far), each '%'
// doubled when `escape`, so that vsnprintf prints it literally; stops at the capacity.
void AppendToFormat(char (&out)[kFormatCapacity], size_t &length, const char *text, bool escape) {
  for (const char *p = text; *p != '\0'; ++p) {
    const size_t needed = escape && *p == '%' ? 2 : 1;
    if (length + needed >= kFormatCapacity) return;
    out[length++] = *p;
    if (needed == 2) out[length++] = '%';
  }
}

// Copies the format into `out` with every "%m" replaced by the error text, itself
// escaped so that vsnprintf prints it literally; cut at the capacity.
void ExpandErrno(const char *format, int saved_errno, char (&out)[kFormatCapacity]) {
  char buffer[256];
  const char *error_text = strerror_r(saved_errno, buffer, sizeof buffer);
  size_t length = 0;
  for (const char *p = format; *p != '\0' && length + 1 < kFormatCapacity; ++p) {
    if (p[0] == '%' && (p[1] == '%' || p[1] == 'm')) {
      if (p[1] == '%') AppendToFormat(out, length, "%%", false);
      if (p[1] == 'm') AppendToFormat(out, length, error_text, true);
      ++p;
    } else {
      out[length++] = *p;
    }
  }
  out[length] = '\0';
}

// Formats the line into `line`; gives its length (cut at kLineCapacity - 1 bytes).
size_t FormatInto(char (&line)[kLineCapacity], int saved_errno, const char *format, va_list args) {
  char expanded[kFormatCapacity];
  ExpandErrno(format, saved_errno, expanded);
  const int size = vsnprintf(line, sizeof line, expanded, args);
  if (size <= 0) {
    line[0] = '\0';
    return 0;
  }
  return std::min(static_cast<size_t>(size), sizeof line - 1);
}

void Deliver(int priority, const char *format, va_list args) noexcept {
  const int saved_errno = errno;
  char line[kLineCapacity];
  const size_t length = FormatInto(line, saved_errno, format, args);
  try {
    std::lock_guard<std::mutex> lock(Mutex());
    const Settings &settings = CurrentSettings();
    if (settings.sink != nullptr) settings.sink(settings.context, priority, {line, length});
    if (settings.forward) {
      if (RealSyslog real = RealSyslogFunction()) real(priority, "%s", line);
    }
  } catch (...) {
    // A sink that failed loses this line; the caller's logging goes on.
  }
  errno = saved_errno;
}

}  // namespace

void Configure(Sink sink, void *context, bool forward_to_system_log) {
  std::lock_guard<std::mutex> lock(Mutex());
  CurrentSettings() = Settings{sink, context, forward_to_system_log};
}

std::string FormatLine(int saved_errno, const char *format, ...) {
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  const size_t length = FormatInto(line, saved_errno, format, args);
  va_end(args);
  return std::string(line, length);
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
