#include "history_format/paths.h"

#ifndef ABNORMAL_LOGIN_ROOT  // history_format_paths() defines it
#define ABNORMAL_LOGIN_ROOT ""
#endif

namespace abnormal_login {

// Constant-initialised, so they are ready before any other static initialiser reads them.
extern const char kDataDirectoryPath[] =
    ABNORMAL_LOGIN_ROOT "/var/lib/tallowmere/plugin/abnormal_login/";
extern const char kDatabasePath[] =
    ABNORMAL_LOGIN_ROOT "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite";
extern const char kJournalPath[] =
    ABNORMAL_LOGIN_ROOT "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-journal";
extern const char kWalPath[] =
    ABNORMAL_LOGIN_ROOT "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-wal";
extern const char kWalIndexPath[] =
    ABNORMAL_LOGIN_ROOT "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite-shm";
extern const char kGeoIpV4Path[] = ABNORMAL_LOGIN_ROOT "/usr/share/geoip/GeoLiteCity.dat";
extern const char kGeoIpV6Path[] = ABNORMAL_LOGIN_ROOT "/usr/share/geoip/GeoLiteCityv6.dat";

}  // namespace abnormal_login
