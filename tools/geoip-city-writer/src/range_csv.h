// Reader of range CSV text in the layout of the ip-location-db country files:
//
//     first,last,code        e.g.  1.0.0.0,1.0.0.255,AU
//                                  2001:200::,2001:200:ffff:ffff:ffff:ffff:ffff:ffff,JP
//
// One range per line, both addresses included; a UTF-8 byte order mark at the start, spaces
// around fields and a trailing CR are ignored; blank lines are skipped. There is no header
// line: a first line that looks like one is reported as such. `code` is a two-character country
// code in libGeoIP's spelling (upper case: "DE", "A1").
#pragma once

#include <istream>
#include <string>

#include "conversion_error.h"
#include "country_table.h"
#include "range_table.h"

namespace geoip_city_writer {

// Takes the text of one input (`source_name` is used in messages only) and appends its
// ranges to `table` (whose `family` says which addresses are valid; for IPv6 an IPv4 text
// stands for ::ffff:a.b.c.d). Malformed lines are added to `errors` as
// "source:line: what is wrong" and their ranges are left out; codes the country table lacks
// are counted in table.unknown_codes and their ranges kept with country id 0.
// Raises ConversionError only when the stream fails while being read.
void ReadRangeCsv(std::istream &in, const std::string &source_name, const CountryTable &countries,
                  RangeTable &table, ErrorList &errors);

}  // namespace geoip_city_writer
