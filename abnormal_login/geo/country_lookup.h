// The country of a client address, read from the legacy GeoLite City databases.
#pragma once

#include <GeoIP.h>
#include <GeoIPCity.h>

#include <string>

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

// The country code of `address`, or empty text: for a local address (no file opened),
// when the database at `path` is no regular file (a FIFO, a device or a directory, or a
// link to one, never reaches GeoIP_open), cannot be opened or is of another edition
// (logged at LOG_ERR, line 64), when it holds no record for the address (logged at LOG_DEBUG, line
// 69), or when the record has no country. Opens the file anew on every call and releases
// the record, then the database, on every way out; caches nothing. Raises nothing of its
// own; IsLocalAddress's raise and allocation failures pass through.
std::string LookupCountryCode(const std::string &address, const char *path, RecordLookup lookup,
                              CityEditions editions);

// LookupCountryCode bound to the IPv4 City file and GeoIP_record_by_name, and to the IPv6
// City file and GeoIP_record_by_name_v6. Plain functions: nothing to make at load time and
// no state, so concurrent calls share nothing.
std::string CountryLookupV4(const std::string &address);
std::string CountryLookupV6(const std::string &address);

}  // namespace abnormal_login
