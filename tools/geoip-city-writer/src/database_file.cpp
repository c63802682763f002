#include "database_file.h"

#include <GeoIP.h>

#include "conversion_error.h"
#include "database_limits.h"
#include "little_endian.h"

namespace geoip_city_writer {

namespace {

constexpr std::size_t kMaxInfoBytes = 90;  // libGeoIP finds the info text in the last 100 bytes
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

}  // namespace

void RequireValidInfo(const std::string &info) {
  if (info.size() > kMaxInfoBytes) {
    throw ConversionError("database info text is " + std::to_string(info.size()) +
                          " bytes; at most " + std::to_string(kMaxInfoBytes) + " fit");
  }
  for (char c : info) {
    if (c < 0x20 || c > 0x7E) throw ConversionError("database info text must be printable ASCII");
  }
}

unsigned char EditionOf(Family family) {
  return static_cast<unsigned char>(family == Family::kIpv4 ? GEOIP_CITY_EDITION_REV1
                                                            : GEOIP_CITY_EDITION_REV1_V6);
}

std::size_t EncodedSize(const DatabaseImage &image) {
  return 6 * image.tree.nodes.size() + image.data.bytes.size() + 3 + image.info.size() + 7;
}

void EncodeDatabase(const DatabaseImage &image,
                    const std::function<void(const unsigned char *, std::size_t)> &sink) {
  const std::uint64_t node_count = image.tree.nodes.size();
  RequireRecordSpace(node_count, image.data.bytes.size());
  const auto n = static_cast<std::uint32_t>(node_count);

  const auto encode = [&](TreeRef ref) -> std::uint32_t {
    switch (ref.GetKind()) {
      case TreeRef::Kind::kNode: return ref.Value();
      case TreeRef::Kind::kCountry: {
        const std::uint32_t offset = image.data.offset_of[ref.Value()];
        if (offset == 0)
          throw ConversionError("internal error: no record for a country in the tree");
        return n + offset;
      }
      case TreeRef::Kind::kNoRecord: break;
    }
    return n;
  };

  std::vector<unsigned char> chunk;
  chunk.reserve(kChunkBytes + 6);
  for (const auto &node : image.tree.nodes) {
    PutU24(chunk, encode(node[0]));
    PutU24(chunk, encode(node[1]));
    if (chunk.size() >= kChunkBytes) {
      sink(chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  chunk.insert(chunk.end(), image.data.bytes.begin(), image.data.bytes.end());
  chunk.insert(chunk.end(), {0, 0, 0});
  chunk.insert(chunk.end(), image.info.begin(), image.info.end());
  chunk.insert(chunk.end(), {0xFF, 0xFF, 0xFF, EditionOf(image.family)});
  PutU24(chunk, n);
  sink(chunk.data(), chunk.size());
}

std::vector<unsigned char> DatabaseBytes(const DatabaseImage &image) {
  std::vector<unsigned char> bytes;
  bytes.reserve(EncodedSize(image));
  EncodeDatabase(image, [&](const unsigned char *data, std::size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  });
  return bytes;
}

}  // namespace geoip_city_writer
