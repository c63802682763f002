// Assembles the bytes of a legacy City Rev 1 database:
//   [search tree: N nodes of 2 x 3-byte records][data section]
//   [0x00 0x00 0x00][info text][0xFF 0xFF 0xFF][edition byte][N, 3 bytes]
// All multi-byte values are little endian.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "city_record.h"
#include "ip_address.h"
#include "search_tree.h"

namespace geoip_city_writer {

struct DatabaseImage {
  Family family = Family::kIpv4;
  SearchTree tree;
  DataSection data;
  std::string info;  // what GeoIP_database_info gives; printable ASCII, at most 90 bytes
};

// GEOIP_CITY_EDITION_REV1 (2) for IPv4, GEOIP_CITY_EDITION_REV1_V6 (30) for IPv6.
unsigned char EditionOf(Family family);

// Raises ConversionError when `info` is not printable ASCII or longer than 90 bytes.
void RequireValidInfo(const std::string &info);

// Size in bytes of the encoded database.
std::size_t EncodedSize(const DatabaseImage &image);

// Takes the image, whose info text has passed RequireValidInfo (BuildDatabase checks it),
// and a sink that receives the file's bytes in order, in chunks.
// Raises ConversionError (before calling the sink) when the image breaks the format's 24-bit
// record space; passes on whatever the sink raises.
void EncodeDatabase(const DatabaseImage &image,
                    const std::function<void(const unsigned char *, std::size_t)> &sink);

// Gives the whole file in memory (for tests and small data).
std::vector<unsigned char> DatabaseBytes(const DatabaseImage &image);

}  // namespace geoip_city_writer
