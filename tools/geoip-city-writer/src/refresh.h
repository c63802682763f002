// The refresh of the plugin's legacy City databases from the MaxMind DB file that the
// vendor's update client (geoipupdate) keeps current in /var/lib/GeoIP.
//
// One input, the City file or, when there is none, the Country file, gives both editions.
// Both databases are built in memory and checked before either file is touched; both are
// then written to temporary files beside their targets and synced, and only then renamed
// into place (atomic_file.h), the IPv4 edition first. A missing or damaged input, an input
// without ranges, a database much smaller than the file it would replace (a truncated or
// mostly empty download), or a file system without room for both new files beside the old
// ones changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "conversion_error.h"

namespace geoip_city_writer {

struct RefreshSettings {
  std::string city_input;     // preferred: e.g. /var/lib/GeoIP/GeoLite2-City.mmdb
  std::string country_input;  // used only when city_input does not exist
  std::string ipv4_output;    // e.g. /usr/share/geoip/GeoLiteCity.dat
  std::string ipv6_output;    // e.g. /usr/share/geoip/GeoLiteCityv6.dat
  // A new database smaller than this share of the file it replaces is refused; 0 accepts
  // any size.
  double min_size_ratio = 0.5;
};

struct RefreshResult {
  std::string input;  // the MaxMind DB file read
  std::string info;   // the info text both databases carry (see RefreshInfoText)
  std::size_t ipv4_bytes = 0;
  std::size_t ipv6_bytes = 0;
  std::vector<std::string> warnings;  // the conversion's warnings, IPv4 ones first
};

// Takes the settings; gives city_input when it exists (even when it is damaged: a damaged
// City file is an error, not a reason to fall back), else country_input when that exists.
// Raises ConversionError naming both when neither exists.
std::string ChooseRefreshInput(const RefreshSettings &settings);

// The info text of a refreshed database: "<database type> built YYYY-MM-DD by
// geoip-city-refresh <version>", from the input's metadata (database_type, build_epoch),
// the type cut to 40 printable ASCII bytes.
std::string RefreshInfoText(const std::string &database_type, std::uint64_t build_epoch);

// Takes an info text; gives the build time (Unix seconds, midnight UTC) it names, or -1
// when it is no refresh's info text.
std::int64_t BuildTimeOfInfo(const std::string &info);

// The one failure after a file has changed: both new files were written and synced, the
// IPv4 edition renamed into place, and then the rename of the IPv6 edition failed (a
// mount point at its name, for example). The two files now come from different inputs.
class PartialRefreshError : public ConversionError {
 public:
  using ConversionError::ConversionError;
};

// Does the refresh. Raises ConversionError with every reason (the input missing, not a
// MaxMind DB, unreadable, without ranges; a new database under min_size_ratio of the old
// one; an output that cannot be written or synced, as on a full file system); no output has
// then changed. Raises PartialRefreshError when only the IPv6 edition's rename failed.
RefreshResult RefreshDatabases(const RefreshSettings &settings);

}  // namespace geoip_city_writer
