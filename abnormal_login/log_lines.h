// The plugin's system-log lines: every line is "<source>:<line> <message>", where the
// source is always "abnormal_login" and each message has a fixed line number, so that
// the appliance's log tooling can tell the messages apart by number.
#pragma once

namespace abnormal_login {

inline constexpr char kLogSource[] = "abnormal_login";

inline constexpr int kLineOpenGeoIp = 64;          // "Fail to open geoip library"
inline constexpr int kLineNoGeoIpRecord = 69;      // "Fail to get geoip record of [%s]"
inline constexpr int kLineInvalidEvent = 112;      // "Invalid event [%s]"
inline constexpr int kLineCreateDirectory = 224;   // "Fail to create [%s], errno=%m"
inline constexpr int kLineTouchDatabase = 229;     // "Fail to touch [%s]"
inline constexpr int kLineConnectDatabase = 234;   // "Fail to connect database [%s]"
inline constexpr int kLineFetchFirstLogin = 269;   // "Fail to fetch row" (first login)
inline constexpr int kLineFetchLoginSource = 356;  // "Fail to fetch row" (recorder)
inline constexpr int kLineExecuteStatement = 393;  // "Fail to execute database [%s]"
inline constexpr int kLineRecordLogin = 481;       // "Fail to set record to database."

// What stands in a log line in place of a login token: tokens are credentials.
inline constexpr char kMaskedSecret[] = "********";

}  // namespace abnormal_login
