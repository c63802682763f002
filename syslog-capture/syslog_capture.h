// Capture of the system-log lines of code loaded into this process.
//
// Linking the `syslog_capture` object library into an executable defines `syslog`,
// `vsyslog`, `__syslog_chk` and `__vsyslog_chk` there. When the executable exports its
// symbols (CMake ENABLE_EXPORTS, i.e. -rdynamic), a shared library that it loads later
// binds its logging calls to these definitions instead of the C library's, whether it was
// built with or without _FORTIFY_SOURCE. Each line is formatted as the system logger
// would ("%m" becomes the text of errno at the time of the call) and handed to the sink;
// with forwarding on it also goes to the real system logger, unchanged.
//
// The definitions run inside their callers' logging, which may promise not to raise (the
// plugin's logger is noexcept): they format into fixed buffers on the stack, allocate
// nothing, keep errno, and never let an exception out. A line longer than
// kLineCapacity - 1 bytes is cut there (the plugin caps its lines far below it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace syslog_capture {

// The most bytes of one line, its ending NUL included, and of one format with its "%m"
// expanded.
inline constexpr size_t kLineCapacity = 8192;
inline constexpr size_t kFormatCapacity = 2048;

// Receives one formatted line. `priority` is the full priority value given by the caller
// (facility bits included); `text` is valid for the duration of the call only. Calls are
// serialised: the sink is never entered by two threads at once. A sink may raise (its
// allocation failing, say): the line is then lost for it and the caller goes on.
using Sink = void (*)(void *context, int priority, std::string_view text);

// Installs the sink (null: lines are dropped) and whether lines also go on to the system
// logger. Safe to call at any time; a line being delivered concurrently goes to either
// the old or the new sink.
void Configure(Sink sink, void *context, bool forward_to_system_log);

// Formats `format` with the arguments as the system logger does: "%m" is replaced by
// strerror(saved_errno) and "%%" stays a literal percent sign, cut as a captured line is.
// Exposed for tests.
std::string FormatLine(int saved_errno, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The name of a priority's level ("err", "debug", ...), as syslog(3) spells them.
const char *LevelName(int priority);

}  // namespace syslog_capture
