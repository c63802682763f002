#include "geo/country_lookup.h"

#include <syslog.h>

#include <memory>

#include "geo/local_address.h"
#include "log_lines.h"
#include "log_text.h"
#include "paths.h"

namespace abnormal_login {
namespace {

// Shared owners that release what libGeoIP gave, and never hand null to its release
// functions.
std::shared_ptr<GeoIP> OwnDatabase(GeoIP *database) {
  return std::shared_ptr<GeoIP>(database, [](GeoIP *d) {
    if (d != nullptr) GeoIP_delete(d);
  });
}

std::shared_ptr<GeoIPRecord> OwnRecord(GeoIPRecord *record) {
  return std::shared_ptr<GeoIPRecord>(record, [](GeoIPRecord *r) {
    if (r != nullptr) GeoIPRecord_delete(r);
  });
}

bool IsEdition(GeoIP *database, CityEditions editions) {
  const int edition = GeoIP_database_edition(database);
  return edition == editions.rev0 || edition == editions.rev1;
}

}  // namespace

std::string LookupCountryCode(const std::string &address, const char *path,
                              RecordLookup lookup, CityEditions editions) {
  if (IsLocalAddress(address)) return std::string();

  // Declared first, so released last: the record always goes before its database.
  // GEOIP_SILENCE: libGeoIP would print its complaints about a damaged file ("Error
  // reading file ... -- corrupt") on the host's standard error; the log line says it.
  const std::shared_ptr<GeoIP> database =
      OwnDatabase(GeoIP_open(path, GEOIP_STANDARD | GEOIP_SILENCE));
  if (database == nullptr || !IsEdition(database.get(), editions)) {
    syslog(LOG_ERR, "%s:%d Fail to open geoip library", kLogSource, kLineOpenGeoIp);
    return std::string();
  }
  const std::shared_ptr<GeoIPRecord> record = OwnRecord(lookup(database.get(), address.c_str()));
  if (record == nullptr) {
    syslog(LOG_DEBUG, "%s:%d Fail to get geoip record of [%s]", kLogSource, kLineNoGeoIpRecord,
           LoggableText(address).c_str());
    return std::string();
  }
  if (record->country_code == nullptr) return std::string();
  return std::string(record->country_code);
}

const std::function<std::string(const std::string &)> CountryLookupV4 =
    [](const std::string &address) {
      return LookupCountryCode(address, kGeoIpV4Path, GeoIP_record_by_name,
                               {GEOIP_CITY_EDITION_REV0, GEOIP_CITY_EDITION_REV1});
    };

const std::function<std::string(const std::string &)> CountryLookupV6 =
    [](const std::string &address) {
      return LookupCountryCode(address, kGeoIpV6Path, GeoIP_record_by_name_v6,
                               {GEOIP_CITY_EDITION_REV0_V6, GEOIP_CITY_EDITION_REV1_V6});
    };

}  // namespace abnormal_login
