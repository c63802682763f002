#include "database_file.hpp"

#include <GeoIP.h>

#include "conversion_error.hpp"
#include "database_limits.hpp"
#include "little_endian.hpp"

namespace geoip_city_writer {

namespace {

constexpr std::size_t kMaxInfoBytes = 90;  // libGeoIP finds the info text in the last 100 bytes
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

}  // namespace

void require_valid_info(const std::string& info) {
    if (info.size() > kMaxInfoBytes) {
        throw ConversionError("database info text is " + std::to_string(info.size()) + " bytes; at most " +
                              std::to_string(kMaxInfoBytes) + " fit");
    }
    for (char c : info) {
        if (c < 0x20 || c > 0x7E) throw ConversionError("database info text must be printable ASCII");
    }
}

unsigned char edition_of(Family family) {
    return static_cast<unsigned char>(family == Family::ipv4 ? GEOIP_CITY_EDITION_REV1 : GEOIP_CITY_EDITION_REV1_V6);
}

std::size_t encoded_size(const DatabaseImage& image) {
    return 6 * image.tree.nodes.size() + image.data.bytes.size() + 3 + image.info.size() + 7;
}

void encode_database(const DatabaseImage& image,
                     const std::function<void(const unsigned char*, std::size_t)>& sink) {
    const std::uint64_t node_count = image.tree.nodes.size();
    require_record_space(node_count, image.data.bytes.size());
    const auto n = static_cast<std::uint32_t>(node_count);

    const auto encode = [&](TreeRef ref) -> std::uint32_t {
        switch (ref.kind()) {
            case TreeRef::Kind::node: return ref.value();
            case TreeRef::Kind::country: {
                const std::uint32_t offset = image.data.offset_of[ref.value()];
                if (offset == 0) throw ConversionError("internal error: no record for a country in the tree");
                return n + offset;
            }
            case TreeRef::Kind::no_record: break;
        }
        return n;
    };

    std::vector<unsigned char> chunk;
    chunk.reserve(kChunkBytes + 6);
    for (const auto& node : image.tree.nodes) {
        put_u24(chunk, encode(node[0]));
        put_u24(chunk, encode(node[1]));
        if (chunk.size() >= kChunkBytes) {
            sink(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    chunk.insert(chunk.end(), image.data.bytes.begin(), image.data.bytes.end());
    chunk.insert(chunk.end(), {0, 0, 0});
    chunk.insert(chunk.end(), image.info.begin(), image.info.end());
    chunk.insert(chunk.end(), {0xFF, 0xFF, 0xFF, edition_of(image.family)});
    put_u24(chunk, n);
    sink(chunk.data(), chunk.size());
}

std::vector<unsigned char> database_bytes(const DatabaseImage& image) {
    std::vector<unsigned char> bytes;
    bytes.reserve(encoded_size(image));
    encode_database(image, [&](const unsigned char* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

}  // namespace geoip_city_writer
