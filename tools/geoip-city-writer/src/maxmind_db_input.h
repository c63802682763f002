// Reader of MaxMind DB files (.mmdb) through libmaxminddb: walks the file's search tree and
// turns every leaf with data into a range with that record's country code.
//
// The code of a data record is, in this order:
//   country.iso_code             the vendor's layout (GeoLite2-Country, GeoLite2-City): where
//                                the address is;
//   country_code                 the layout of derived files (ip-location-db): the same
//                                meaning, flattened;
//   registered_country.iso_code  the vendor's fallback for blocks without a location
//                                (anycast, satellite providers): where the block is registered.
// Location beats registration; the vendor's field beats the derived one, which is made from it.
//
// IPv4 output from an IPv6 tree takes the IPv4 part: ::a.b.c.d/96 (where libmaxminddb looks
// up IPv4 addresses), then, for addresses it leaves without data, ::ffff:a.b.c.d/96. When the
// mapped subtree is an alias of the first (the same node or the same record, as in the
// vendor's files) it is not walked again, and the aliases 2002::/16 and 2001::/32 are IPv6
// space, so no IPv4 range is read twice. IPv6 output takes the whole tree: every alias is a
// distinct IPv6 prefix and gets the data libmaxminddb gives for it (the IPv4 subtree is
// walked once and its ranges copied, scaled, to the prefixes that alias it, where the whole
// subtree fits below the alias).
#pragma once

#include <maxminddb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "conversion_error.h"
#include "country_table.h"
#include "range_table.h"

namespace geoip_city_writer {

// The bound of a search tree's walk, as steps per node of the file (node_count + 1): a step
// is a node walked or a range copied to an alias of the IPv4 subtree. A tree is a graph
// whose records may point at any node, so a file of a few KB can give a walk of 2^100
// nodes; MaxMind DB files share only the IPv4 subtree, at a few prefixes, and take at most
// two steps per node (GeoLite2-City 2019: 1.2 for IPv6 output, GeoLite2-Country: 1.9).
constexpr std::uint64_t kMaxMindWalkStepsPerNode = 4;

// Gives true when the file at `path` is a regular file whose last 128 KiB hold the MaxMind
// DB metadata marker "\xAB\xCD\xEFMaxMind.com" (where libmaxminddb looks for it); false for
// anything else, including files that cannot be read (the CSV reader reports those).
bool IsMaxMindDb(const std::string &path);

// Takes a data record of an open file; gives its country code by the order above (the text
// as stored), or nothing when the record has none of the three members. Raises
// ConversionError when a member is not a text or libmaxminddb reports corrupt data.
std::optional<std::string> MaxMindCountryCode(MMDB_entry_s entry);

// Takes a MaxMind DB file and appends its ranges to `table` (table.family says which
// output is wanted), merging neighbouring leaves of one code. Data records with a code
// that is not two upper-case letters or digits are added to `errors`
// ("path: network first-last: reason"); codes the country table lacks are counted in
// table.unknown_codes and their ranges kept with country id 0; records without any code
// are counted in table.networks_without_code and give no range. A file libmaxminddb
// cannot open or walk, a walk beyond kMaxMindWalkStepsPerNode steps per node (stopped
// there, so its work and memory stay bounded by the file's size), or an IPv4-only file for
// IPv6 output, is added to `errors`.
void ReadMaxMindDb(const std::string &path, const CountryTable &countries, RangeTable &table,
                   ErrorList &errors);

}  // namespace geoip_city_writer
