// Capture of the system-log lines of code loaded into this process.
//
// Linking the `syslog_capture` object library into an executable defines `syslog`,
// `vsyslog`, `__syslog_chk` and `__vsyslog_chk` there. When the executable exports its
// symbols (CMake ENABLE_EXPORTS, i.e. -rdynamic), a shared library that it loads later
// binds its logging calls to these definitions instead of the C library's, whether it was
// built with or without _FORTIFY_SOURCE. Each line is formatted as the system logger
// would ("%m" becomes the text of errno at the time of the call) and handed to the sink;
// with forwarding on it also goes to the real system logger, unchanged.
#pragma once

#include <string>

namespace syslog_capture {

// Receives one formatted line. `priority` is the full priority value given by the caller
// (facility bits included); `text` is valid for the duration of the call only. Calls are
// serialised: the sink is never entered by two threads at once.
using Sink = void (*)(void *context, int priority, const std::string &text);

// Installs the sink (null: lines are dropped) and whether lines also go on to the system
// logger. Safe to call at any time; a line being delivered concurrently goes to either
// the old or the new sink.
void Configure(Sink sink, void *context, bool forward_to_system_log);

// Formats `format` with the arguments as the system logger does: "%m" is replaced by
// strerror(saved_errno) and "%%" stays a literal percent sign. Exposed for tests.
std::string FormatLine(int saved_errno, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The name of a priority's level ("err", "debug", ...), as syslog(3) spells them.
const char *LevelName(int priority);

}  // namespace syslog_capture
