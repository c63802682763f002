// The refresh of the plugin's legacy City databases from the best country data on the
// machine: the MaxMind DB files that the vendor's update client (geoipupdate) keeps current
// in /var/lib/GeoIP, else Debian's legacy Country databases (package geoip-database,
// /usr/share/GeoIP/GeoIP.dat and GeoIPv6.dat: countries only, years old, but there without
// any account or network).
//
// One input gives both editions: the City file, else the Country file (each holds both
// families), else the pair of legacy files (GeoIP.dat the IPv4 edition, GeoIPv6.dat the
// IPv6 one). Both databases are built in memory and checked before either file is touched;
// both are then written to temporary files beside their targets and synced, and only then
// renamed into place (atomic_file.h), the IPv4 edition first. A damaged input, an input
// without ranges, a database much smaller than the file it would replace (a truncated or
// mostly empty download), or a file system without room for both new files beside the old
// ones changes nothing. No input at all changes nothing either, and is no failure: a machine
// may have no country data yet. The legacy data never replaces a database it did not write
// (an administrator's, or one from a MaxMind DB file that has since gone). The databases
// written are noted in a record (refresh_record.h), so that the package's purge removes
// only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion_error.h"

namespace geoip_city_writer {

struct RefreshSettings {
  std::string city_input;     // preferred: e.g. /var/lib/GeoIP/GeoLite2-City.mmdb
  std::string country_input;  // used only when city_input does not exist
  // Used only when neither MaxMind DB file exists: e.g. /usr/share/GeoIP/GeoIP.dat and
  // /usr/share/GeoIP/GeoIPv6.dat.
  std::string legacy_ipv4_input;
  std::string legacy_ipv6_input;
  // Where the databases written are recorded; empty: no record.
  std::string record_path;
  std::string ipv4_output;  // e.g. /usr/share/geoip/GeoLiteCity.dat
  std::string ipv6_output;  // e.g. /usr/share/geoip/GeoLiteCityv6.dat
  // A new database smaller than this share of the file it replaces is refused; 0 accepts
  // any size.
  double min_size_ratio = 0.5;
};

// The input a refresh reads: one MaxMind DB file for both editions, or the pair of legacy
// Country files, one per edition.
struct RefreshInput {
  enum class Kind { kMaxMindDb, kLegacyCountry } kind = Kind::kMaxMindDb;
  std::string ipv4;  // the file the IPv4 edition is written from
  std::string ipv6;  // the file the IPv6 edition is written from

  // "FILE", or "IPV4-FILE and IPV6-FILE" for the legacy pair.
  std::string Describe() const;
};

// The info texts' type of databases written from the legacy Country files.
constexpr const char *kLegacyCountryType = "GeoIP-Legacy-Country";

enum class RefreshOutcome {
  kWritten,  // both databases written
  kNoInput,  // no input exists: nothing changed (`note` says which files were looked for)
  kKept,     // only the legacy input exists, and the databases are not its own (`note`)
};

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::kWritten;
  std::string input;        // the input read (RefreshInput::Describe), empty for kNoInput
  std::string info;         // the info text both databases carry (see RefreshInfoText)
  std::int64_t built = -1;  // the input's build time: build_epoch, or the legacy info's date
  std::size_t ipv4_bytes = 0;
  std::size_t ipv6_bytes = 0;
  std::string note;                   // for kNoInput and kKept: what happened, and what to do
  std::vector<std::string> warnings;  // the conversion's warnings, IPv4 ones first
};

// Takes the settings; gives city_input when it exists (even when it is damaged: a damaged
// City file is an error, not a reason to fall back), else country_input when that exists,
// else the legacy pair when either of them exists (a missing half is then an error of the
// refresh); nothing when none exists. Raises nothing.
std::optional<RefreshInput> ChooseRefreshInput(const RefreshSettings &settings);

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

// Does the refresh; gives what it did (RefreshOutcome). Raises ConversionError with every
// reason (the input not a MaxMind DB or a legacy Country database, unreadable, without
// ranges, half of the legacy pair missing; a new database under min_size_ratio of the old
// one; an output that cannot be written or synced, as on a full file system); no output has
// then changed. Raises PartialRefreshError when only the IPv6 edition's rename failed. A
// record that cannot be written is a warning: the databases are in place.
RefreshResult RefreshDatabases(const RefreshSettings &settings);

}  // namespace geoip_city_writer
