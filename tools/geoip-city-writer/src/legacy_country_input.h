// Reader of legacy GeoIP Country databases (libGeoIP's GEOIP_COUNTRY_EDITION and
// GEOIP_COUNTRY_EDITION_V6, as Debian's geoip-database ships them in /usr/share/GeoIP:
// GeoIP.dat and GeoIPv6.dat): walks the file's search tree and turns every leaf with a
// country into a range of that country.
//
// The file, as libGeoIP 1.6 reads it:
//   [search tree: nodes of 2 x 3-byte little-endian records][00 00 00][info text]
//   [FF FF FF][edition byte]
// A record below kLegacyCountryBegin (16776960) is the index of the next node (node i at
// byte 6 * i); a record at or above it is a leaf whose country id (the index in libGeoIP's
// own country table, the one the City records use) is the record minus kLegacyCountryBegin.
// Id 0 ("--") is no country: such addresses get no record. The tree has no node count of
// its own: the nodes are the whole bytes before the structure info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "conversion_error.h"
#include "range_table.h"

namespace geoip_city_writer {

// Where the leaves of a Country edition begin (libGeoIP's COUNTRY_BEGIN).
constexpr std::uint32_t kLegacyCountryBegin = 16776960;

// libGeoIP's edition bytes of the two Country editions.
constexpr int kLegacyCountryEdition = 1;     // GEOIP_COUNTRY_EDITION, IPv4
constexpr int kLegacyCountryEditionV6 = 12;  // GEOIP_COUNTRY_EDITION_V6

// The bound of the tree's walk, as steps per node of the file (its nodes + 1), the same
// bound as the MaxMind DB input's: a record may point at any node, so a crafted file of a
// few hundred bytes can stand for 2^100 paths, while a real file is walked once per node.
constexpr std::uint64_t kLegacyWalkStepsPerNode = 4;

// Takes a path; gives the edition byte of a legacy GeoIP database (of any edition, as
// libGeoIP finds it: the bytes FF FF FF within the last 23 bytes, the byte after them the
// edition, an edition of 106 or more taken as edition - 105) when the file is a regular
// file that holds such structure info; nothing for anything else, files that cannot be
// read included. Raises nothing.
std::optional<int> LegacyEditionOf(const std::string &path);

// What a legacy database says of itself: GeoIP_database_info's text and the date in it.
struct LegacyDatabaseInfo {
  std::string info;
  // Midnight UTC of the first YYYYMMDD in the text (MaxMind's "GEO-106FREE 20191224
  // Build 1 ..."), or -1 when it holds none.
  std::int64_t dated = -1;
};

// Takes a path; gives its info text as libGeoIP reads it and the date in it. Raises
// ConversionError when libGeoIP cannot open the file.
LegacyDatabaseInfo ReadLegacyInfo(const std::string &path);

// Takes an info text; gives midnight UTC of its first run of exactly eight digits that is
// a valid date YYYYMMDD (years 1990 to 2999), or -1.
std::int64_t DateOfLegacyInfo(const std::string &info);

// Takes a legacy Country database and appends its ranges to `table` (table.family must be
// the file's: IPv4 for edition 1, IPv6 for edition 12), merging neighbouring leaves of one
// country. Adds to `errors` ("path: reason"): a file that cannot be read, another edition,
// the other family, a record pointing past the file's nodes, a tree deeper than the
// address width, and a walk beyond kLegacyWalkStepsPerNode steps per node (stopped there,
// so work and memory stay bounded by the file's size).
void ReadLegacyCountryDb(const std::string &path, RangeTable &table, ErrorList &errors);

}  // namespace geoip_city_writer
