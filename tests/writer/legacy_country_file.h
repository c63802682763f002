// Legacy GeoIP Country databases (GEOIP_COUNTRY_EDITION, GEOIP_COUNTRY_EDITION_V6) made by
// the tests: from range CSV text with the writer's own tree builder, or laid out node by
// node for the shapes no real file has. libGeoIP's GeoIP_country_code_by_addr reads them as
// it reads Debian's GeoIP.dat and GeoIPv6.dat.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ip_address.h"
#include "writer_test_support.h"

namespace writer_test {

// A node of a crafted file: its left (bit 0) and right (bit 1) record, each a node index
// below kLegacyCountryBegin or a leaf made by LegacyLeaf.
using LegacyNode = std::array<std::uint32_t, 2>;

// The leaf of a country code ("--" for no country).
std::uint32_t LegacyLeaf(const std::string &code);

// Gives the bytes of a Country database: the nodes, 00 00 00, the info text, FF FF FF and
// the edition byte (by default that of `family`'s Country edition).
std::string LegacyCountryBytes(const std::vector<LegacyNode> &nodes,
                               geoip_city_writer::Family family, const std::string &info,
                               int edition = -1);

// Writes the Country database of the CSV text `csv` (the writer's ranges, laid out and
// built into a tree as for a City database, its leaves made Country leaves) to
// dir/name; gives the path. Lets ConversionError through.
std::string WriteLegacyCountryFile(const TempDir &dir, const std::string &name,
                                   const std::string &csv, geoip_city_writer::Family family,
                                   const std::string &info);

// A chain: nodes 0 .. length-1 each point both records at the next node, the last both at
// the leaf of `code`. A walk that does not notice shared nodes takes 2^length paths.
std::vector<LegacyNode> LegacyChain(std::uint32_t length, const std::string &code);

}  // namespace writer_test
