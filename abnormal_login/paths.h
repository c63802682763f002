// The plugin's fixed paths. The build may prefix all of them with one root directory
// (empty for the appliance), so that a build for tests or a demo runs as an ordinary user.
#pragma once

namespace abnormal_login {

extern const char kDataDirectoryPath[];  // ".../var/lib/tallowmere/plugin/abnormal_login/"
extern const char kDatabasePath[];       // the data directory's "login.sqlite"
extern const char kGeoIpV4Path[];        // ".../usr/share/geoip/GeoLiteCity.dat"
extern const char kGeoIpV6Path[];        // ".../usr/share/geoip/GeoLiteCityv6.dat"

}  // namespace abnormal_login
