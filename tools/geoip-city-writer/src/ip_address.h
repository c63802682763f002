// Address texts of both IP families as one 128-bit number.
//
// IPv4 addresses are held as the plain 32-bit value (0 .. 2^32-1); IPv6 addresses as their
// 128-bit value. The search tree and the range checks work on these numbers only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace geoip_city_writer {

__extension__ typedef unsigned __int128 Address;

enum class Family { kIpv4, kIpv6 };

// Number of address bits of a family: 32 or 128.
int AddressBits(Family family);

// Largest address of a family: 2^32-1 or 2^128-1.
Address MaxAddress(Family family);

// Takes an address text in dotted-quad (IPv4) or RFC 4291 (IPv6) notation.
// Gives the address as a number of `family`, or nothing when the text is not an address
// of that family. For Family::kIpv6 a dotted-quad text a.b.c.d is accepted and gives the
// IPv4-mapped address ::ffff:a.b.c.d, which is where libGeoIP looks such addresses up.
std::optional<Address> ParseAddress(std::string_view text, Family family);

// Gives the 4 (IPv4) or 16 (IPv6) bytes of `address` in network order at the start of the
// array, as inet_pton gives them and struct in_addr / in6_addr hold them; the rest are 0.
std::array<unsigned char, 16> AddressBytes(Address address, Family family);

// Gives the canonical text of `address` in `family` (inet_ntop form).
std::string FormatAddress(Address address, Family family);

}  // namespace geoip_city_writer
