#include "geo/country_lookup.h"

#include <sys/stat.h>

#include <memory>

#include "history_format/paths.h"
#include "log_lines.h"
#include "log_text.h"

namespace abnormal_login {
namespace {

// The owner of a record that libGeoIP gave; a unique_ptr never hands null to its deleter.
struct RecordDeleter {
  void operator()(GeoIPRecord *record) const { GeoIPRecord_delete(record); }
};
using Record = std::unique_ptr<GeoIPRecord, RecordDeleter>;

// Whether `path` names something other than a regular file (its links followed: a
// distribution may link the databases into place). libGeoIP opens whatever it is given:
// a FIFO would hold the call in open() until some writer came, a device or a directory
// would be read as a database. A path that cannot be looked at (a missing file) is left
// to GeoIP_open, which fails on it in the same way. One stat per lookup.
bool IsNonRegularFile(const char *path) {
  struct stat info {};
  return stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

bool IsEdition(GeoIP *database, CityEditions editions) {
  const int edition = GeoIP_database_edition(database);
  return edition == editions.rev0 || edition == editions.rev1;
}

}  // namespace

CountryDatabase OpenCityDatabase(const char *path, int flags, CityEditions editions) {
  // GEOIP_SILENCE: libGeoIP would print its complaints about a damaged file ("Error
  // reading file ... -- corrupt") on the host's standard error; the log line says it.
  CountryDatabase database(IsNonRegularFile(path) ? nullptr
                                                  : GeoIP_open(path, flags | GEOIP_SILENCE));
  if (database == nullptr || !IsEdition(database.get(), editions)) {
    LogMessage(MessageId::kOpenGeoIp, "Fail to open geoip library");
    return nullptr;
  }
  return database;
}

std::string LookupCountryCodeIn(GeoIP *database, const std::string &address, RecordLookup lookup) {
  const Record record(lookup(database, address.c_str()));
  if (record == nullptr) {
    LogMessage(MessageId::kNoGeoIpRecord, "Fail to get geoip record of [%s]",
               LoggableText(address).c_str());
    return std::string();
  }
  if (record->country_code == nullptr) return std::string();
  return std::string(record->country_code);
}

std::string LookupCountryCode(const std::string &address, const char *path, RecordLookup lookup,
                              CityEditions editions) {
  // Declared first, so released last: the record always goes before its database.
  const CountryDatabase database = OpenCityDatabase(path, GEOIP_STANDARD, editions);
  if (database == nullptr) return std::string();
  return LookupCountryCodeIn(database.get(), address, lookup);
}

std::string CountryLookupV4(const std::string &address) {
  return LookupCountryCode(address, kGeoIpV4Path, GeoIP_record_by_name, kCityEditionsV4);
}

std::string CountryLookupV6(const std::string &address) {
  return LookupCountryCode(address, kGeoIpV6Path, GeoIP_record_by_name_v6, kCityEditionsV6);
}

std::string CountryOf(const std::string &address, AddressFamily family,
                      const CountryDatabases *opened) {
  const bool v4 = family == AddressFamily::kIpv4;
  if (opened == nullptr) return v4 ? CountryLookupV4(address) : CountryLookupV6(address);
  GeoIP *const database = v4 ? opened->v4 : opened->v6;
  if (database == nullptr) return std::string();
  return LookupCountryCodeIn(database, address,
                             v4 ? GeoIP_record_by_name : GeoIP_record_by_name_v6);
}

}  // namespace abnormal_login
