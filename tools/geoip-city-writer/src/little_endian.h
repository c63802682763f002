// The byte order of the City Rev 1 format: every multi-byte value is little endian, and
// tree records, coordinates and the node count are 3 bytes long.
#pragma once

#include <cstdint>
#include <vector>

namespace geoip_city_writer {

// Appends the low 24 bits of `value` to `out`, least significant byte first.
inline void PutU24(std::vector<unsigned char> &out, std::uint32_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 16) & 0xFF));
}

}  // namespace geoip_city_writer
