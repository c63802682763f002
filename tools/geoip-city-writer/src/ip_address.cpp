#include "ip_address.hpp"

#include <arpa/inet.h>

#include <cstddef>

namespace geoip_city_writer {

int address_bits(Family family) { return family == Family::ipv4 ? 32 : 128; }

Address max_address(Family family) {
    return family == Family::ipv4 ? Address{0xFFFFFFFFu} : ~Address{0};
}

namespace {

constexpr Address kMappedPrefix = Address{0xFFFFu} << 32;  // ::ffff:0:0/96

std::size_t byte_count(Family family) { return family == Family::ipv4 ? 4 : 16; }

int socket_family(Family family) { return family == Family::ipv4 ? AF_INET : AF_INET6; }

std::optional<Address> parse_family(const char* text, Family family) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(socket_family(family), text, bytes.data()) != 1) return std::nullopt;
    Address value = 0;
    for (std::size_t i = 0; i < byte_count(family); ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text, Family family) {
    // inet_pton needs a NUL-terminated text; the longest valid IPv6 text has 45 characters.
    std::array<char, 64> buffer{};
    if (text.empty() || text.size() >= buffer.size()) return std::nullopt;
    text.copy(buffer.data(), text.size());
    if (family == Family::ipv4) return parse_family(buffer.data(), Family::ipv4);
    if (text.find(':') == std::string_view::npos) {
        auto v4 = parse_family(buffer.data(), Family::ipv4);
        if (!v4) return std::nullopt;
        return kMappedPrefix | *v4;
    }
    return parse_family(buffer.data(), Family::ipv6);
}

std::array<unsigned char, 16> address_bytes(Address address, Family family) {
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = byte_count(family); i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(address & 0xFF);
        address >>= 8;
    }
    return bytes;
}

std::string format_address(Address address, Family family) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const auto bytes = address_bytes(address, family);
    inet_ntop(socket_family(family), bytes.data(), text.data(), static_cast<socklen_t>(text.size()));
    return text.data();
}

}  // namespace geoip_city_writer
