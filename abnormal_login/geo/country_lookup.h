// The country of a client address, read from the legacy GeoLite City databases.
#pragma once

#include <GeoIP.h>
#include <GeoIPCity.h>

#include <memory>
#include <string>

#include "geo/local_address.h"

namespace abnormal_login {

// A libGeoIP record lookup of the form of GeoIP_record_by_name: takes the open database
// and the address text, gives a new record owned by the caller, or null.
using RecordLookup = GeoIPRecord *(*)(GeoIP *, const char *);

// The database editions that a record lookup accepts. A file of another edition is
// treated like one that cannot be opened, so that libGeoIP never gets to print its
// "Invalid database type" complaint on the host's standard output.
struct CityEditions {
  int rev0;
  int rev1;
};

inline constexpr CityEditions kCityEditionsV4{GEOIP_CITY_EDITION_REV0, GEOIP_CITY_EDITION_REV1};
inline constexpr CityEditions kCityEditionsV6{GEOIP_CITY_EDITION_REV0_V6,
                                              GEOIP_CITY_EDITION_REV1_V6};

// An open database, released with GeoIP_delete when its owner goes.
struct CountryDatabaseDeleter {
  void operator()(GeoIP *database) const { GeoIP_delete(database); }
};
using CountryDatabase = std::unique_ptr<GeoIP, CountryDatabaseDeleter>;

// Opens the City file at `path` with libGeoIP's `flags` (GEOIP_STANDARD: read per lookup;
// GEOIP_MEMORY_CACHE: read whole now), silenced. Gives null, after "Fail to open geoip
// library" (MessageId::kOpenGeoIp, LOG_ERR), when the file cannot be opened or is of another
// edition.
CountryDatabase OpenCityDatabase(const char *path, int flags, CityEditions editions);

// The country code of `address` in the open `database` (borrowed), or empty text when it
// holds no record for the address (MessageId::kNoGeoIpRecord, LOG_DEBUG) or the record
// has no country. The address is not tested for being local here.
std::string LookupCountryCodeIn(GeoIP *database, const std::string &address, RecordLookup lookup);

// The country code of `address`, an address that the local test (geo/local_address.h)
// found not local, or empty text: when the database at `path` is no regular file (a FIFO,
// a device or a directory, or a link to one, never reaches GeoIP_open), cannot be opened
// or is of another edition (MessageId::kOpenGeoIp), when it holds no record for the
// address (MessageId::kNoGeoIpRecord), or when the record has no country. Opens the file
// anew on every call and releases the record, then the database, on every way out;
// caches nothing. Raises nothing of its own; allocation failures pass through.
std::string LookupCountryCode(const std::string &address, const char *path, RecordLookup lookup,
                              CityEditions editions);

// LookupCountryCode bound to the IPv4 City file and GeoIP_record_by_name, and to the IPv6
// City file and GeoIP_record_by_name_v6. Plain functions: nothing to make at load time and
// no state, so concurrent calls share nothing.
std::string CountryLookupV4(const std::string &address);
std::string CountryLookupV6(const std::string &address);

// The two City databases opened once, for a program that looks up many addresses (the
// backtest of login-replay); borrowed, either may be null (no country for its family).
struct CountryDatabases {
  GeoIP *v4 = nullptr;
  GeoIP *v6 = nullptr;
};

// The country code of an address that is not local, as intake takes it, from the file of
// its family: IPv4 when `family` is kIpv4 (BlTRUVIsIpAddr gave exactly 1), IPv6
// otherwise. Through CountryLookupV4 or CountryLookupV6 (the plugin's files, opened per
// lookup) when `opened` is null, else from `opened` with the same lookup. Raises as
// LookupCountryCode.
std::string CountryOf(const std::string &address, AddressFamily family,
                      const CountryDatabases *opened);

}  // namespace abnormal_login
