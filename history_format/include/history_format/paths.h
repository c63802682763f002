// The plugin's fixed paths. The build may prefix all of them with one root directory
// (empty for the appliance), so that a build for tests or a demo runs as an ordinary user:
// history_format_paths() in history_format/CMakeLists.txt makes the paths' library of one
// root.
#pragma once

namespace abnormal_login {

// The paths under the root, for a program that lays out roots of its own while it runs
// (the benchmarks).
inline constexpr char kDataDirectoryUnderRoot[] = "/var/lib/tallowmere/plugin/abnormal_login/";
inline constexpr char kDatabaseUnderRoot[] =
    "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite";
inline constexpr char kJournalUnderRoot[] =
    "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-journal";
inline constexpr char kWalUnderRoot[] =
    "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-wal";
inline constexpr char kWalIndexUnderRoot[] =
    "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-shm";
inline constexpr char kGeoIpV4UnderRoot[] = "/usr/share/geoip/GeoLiteCity.dat";
inline constexpr char kGeoIpV6UnderRoot[] = "/usr/share/geoip/GeoLiteCityv6.dat";

// The paths of the build's root, from the paths' library. Constant-initialised, so they
// are ready before any other static initialiser reads them.
extern const char *const kDataDirectoryPath;  // ".../var/lib/tallowmere/plugin/abnormal_login/"
extern const char *const kDatabasePath;       // the data directory's "login.sqlite"
// The files that SQLite opens beside the database file: its rollback journal, and the
// write-ahead log and its index, which it opens when it finds them.
extern const char *const kJournalPath;   // "login.sqlite-journal"
extern const char *const kWalPath;       // "login.sqlite-wal"
extern const char *const kWalIndexPath;  // "login.sqlite-shm"
extern const char *const kGeoIpV4Path;   // ".../usr/share/geoip/GeoLiteCity.dat"
extern const char *const kGeoIpV6Path;   // ".../usr/share/geoip/GeoLiteCityv6.dat"

}  // namespace abnormal_login
