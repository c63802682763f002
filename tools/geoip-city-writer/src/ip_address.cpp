#include "ip_address.h"

#include <arpa/inet.h>

#include <cstddef>

namespace geoip_city_writer {

int AddressBits(Family family) { return family == Family::kIpv4 ? 32 : 128; }

Address MaxAddress(Family family) {
  return family == Family::kIpv4 ? Address{0xFFFFFFFFu} : ~Address{0};
}

namespace {

constexpr Address kMappedPrefix = Address{0xFFFFu} << 32;  // ::ffff:0:0/96

std::size_t ByteCount(Family family) { return family == Family::kIpv4 ? 4 : 16; }

int SocketFamily(Family family) { return family == Family::kIpv4 ? AF_INET : AF_INET6; }

std::optional<Address> ParseFamily(const char *text, Family family) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(SocketFamily(family), text, bytes.data()) != 1) return std::nullopt;
  Address value = 0;
  for (std::size_t i = 0; i < ByteCount(family); ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view text, Family family) {
  // inet_pton needs a NUL-terminated text; the longest valid IPv6 text has 45 characters.
  std::array<char, 64> buffer{};
  if (text.empty() || text.size() >= buffer.size()) return std::nullopt;
  text.copy(buffer.data(), text.size());
  if (family == Family::kIpv4) return ParseFamily(buffer.data(), Family::kIpv4);
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseFamily(buffer.data(), Family::kIpv4);
    if (!v4) return std::nullopt;
    return kMappedPrefix | *v4;
  }
  return ParseFamily(buffer.data(), Family::kIpv6);
}

std::array<unsigned char, 16> AddressBytes(Address address, Family family) {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = ByteCount(family); i-- > 0;) {
    bytes[i] = static_cast<unsigned char>(address & 0xFF);
    address >>= 8;
  }
  return bytes;
}

std::string FormatAddress(Address address, Family family) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const auto bytes = AddressBytes(address, family);
  inet_ntop(SocketFamily(family), bytes.data(), text.data(), static_cast<socklen_t>(text.size()));
  return text.data();
}

}  // namespace geoip_city_writer
