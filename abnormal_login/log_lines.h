// The plugin's system-log lines: every line is "<source>:<id> <message>", where the source
// is always "abnormal_login" and each message has a fixed id, a number that the
// appliance's log tooling tells the messages apart by. Every line of the plugin is written
// through LogMessage, which adds that prefix and chooses the message's level.
#pragma once

#include <syslog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace abnormal_login {

inline constexpr char kLogSource[] = "abnormal_login";

// The id of each message, the number its lines carry after the source.
enum class MessageId : int {
  kOpenGeoIp = 64,          // "Fail to open geoip library"
  kNoGeoIpRecord = 69,      // "Fail to get geoip record of [%s]" (LOG_DEBUG)
  kInvalidEvent = 112,      // "Invalid event [%s]"
  kCreateDirectory = 224,   // "Fail to create [%s], errno=%s"
  kTouchDatabase = 229,     // "Fail to touch [%s]", "Fail to touch [%s], errno=%s"
  kConnectDatabase = 234,   // "Fail to connect database [%s]"
  kFetchFirstLogin = 269,   // "Fail to fetch row" (first-login tracking)
  kFetchLoginSource = 356,  // "Fail to fetch row" (the recorder)
  kExecuteStatement = 393,  // "Fail to execute database [%s]"
  kRecordLogin = 481,       // "Fail to set record to database."
};

// The level of a message's lines: LOG_DEBUG for a missing GeoIP record, which is common
// and harmless, LOG_ERR for every other message.
constexpr int MessagePriority(MessageId id) {
  return id == MessageId::kNoGeoIpRecord ? LOG_DEBUG : LOG_ERR;
}

// Writes one line of message `id` to the system log: "abnormal_login:<id> " followed by
// `format` (a static text of the plugin, a printf format) filled with the arguments, at
// the message's level. Outside texts are passed as arguments, never inside `format`, and
// made loggable first (log_text.h). Never raises and allocates nothing, so it may run
// while an exception is on its way out; leaves errno as it found it.
__attribute__((format(printf, 2, 3))) inline void LogMessage(MessageId id, const char *format,
                                                             ...) noexcept {
  const int saved_errno = errno;
  // The prefix holds no conversion, so the line's format is the prefix and `format` as
  // they stand; the plugin's formats are a few dozen bytes.
  char line_format[256];
  const int prefix =
      std::snprintf(line_format, sizeof line_format, "%s:%d ", kLogSource, static_cast<int>(id));
  const size_t length = std::strlen(format);
  va_list arguments;
  va_start(arguments, format);
  if (prefix > 0 && static_cast<size_t>(prefix) + length < sizeof line_format) {
    std::memcpy(line_format + prefix, format, length + 1);
    vsyslog(MessagePriority(id), line_format, arguments);
  } else {
    // No format of the plugin is this long; its text stands in the line unconverted.
    syslog(MessagePriority(id), "%s:%d %s", kLogSource, static_cast<int>(id), format);
  }
  va_end(arguments);
  errno = saved_errno;
}

// The text of the error number `error` as the system logger writes it for "%m", for a
// line that says why a system call or check failed: "%m" itself is a GNU extension that
// the strict format check refuses.
inline std::string ErrorText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

// What stands in a log line in place of a login token: tokens are credentials.
inline constexpr char kMaskedSecret[] = "********";

}  // namespace abnormal_login
