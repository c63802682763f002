// The plugin's fixed paths. The build may prefix all of them with one root directory
// (empty for the appliance), so that a build for tests or a demo runs as an ordinary user.
#pragma once

namespace abnormal_login {

extern const char kDataDirectoryPath[];  // ".../var/lib/tallowmere/plugin/abnormal_login/"
extern const char kDatabasePath[];       // the data directory's "login.sqlite"
// The files that SQLite opens beside the database file: its rollback journal, and the
// write-ahead log and its index, which it opens when it finds them.
extern const char kJournalPath[];   // "login.sqlite-journal"
extern const char kWalPath[];       // "login.sqlite-wal"
extern const char kWalIndexPath[];  // "login.sqlite-shm"
extern const char kGeoIpV4Path[];   // ".../usr/share/geoip/GeoLiteCity.dat"
extern const char kGeoIpV6Path[];   // ".../usr/share/geoip/GeoLiteCityv6.dat"

}  // namespace abnormal_login
