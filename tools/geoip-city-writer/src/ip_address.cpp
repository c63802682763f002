#include "ip_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace geoip_city_writer {

int address_bits(Family family) { return family == Family::ipv4 ? 32 : 128; }

Address max_address(Family family) {
    return family == Family::ipv4 ? Address{0xFFFFFFFFu} : ~Address{0};
}

namespace {

constexpr Address kMappedPrefix = Address{0xFFFFu} << 32;  // ::ffff:0:0/96

std::optional<Address> parse_ipv4(const char* text) {
    std::array<unsigned char, 4> bytes{};
    if (inet_pton(AF_INET, text, bytes.data()) != 1) return std::nullopt;
    Address value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    return value;
}

std::optional<Address> parse_ipv6(const char* text) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text, bytes.data()) != 1) return std::nullopt;
    Address value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    return value;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text, Family family) {
    // inet_pton needs a NUL-terminated text; the longest valid IPv6 text has 45 characters.
    std::array<char, 64> buffer{};
    if (text.empty() || text.size() >= buffer.size()) return std::nullopt;
    text.copy(buffer.data(), text.size());
    if (family == Family::ipv4) return parse_ipv4(buffer.data());
    if (text.find(':') == std::string_view::npos) {
        auto v4 = parse_ipv4(buffer.data());
        if (!v4) return std::nullopt;
        return kMappedPrefix | *v4;
    }
    return parse_ipv6(buffer.data());
}

std::string format_address(Address address, Family family) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (family == Family::ipv4) {
        std::array<unsigned char, 4> bytes{};
        for (int i = 3; i >= 0; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(address & 0xFF);
            address >>= 8;
        }
        inet_ntop(AF_INET, bytes.data(), text.data(), static_cast<socklen_t>(text.size()));
    } else {
        std::array<unsigned char, 16> bytes{};
        for (int i = 15; i >= 0; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(address & 0xFF);
            address >>= 8;
        }
        inet_ntop(AF_INET6, bytes.data(), text.data(), static_cast<socklen_t>(text.size()));
    }
    return text.data();
}

}  // namespace geoip_city_writer
