/*
 * Makes Country database files for the tests in two ways that meet in one byte serializer. Range
 * text passes through the writer's own reader, range layout and tree builder, and each tree
 * reference then becomes a Country record. Crafted node lists skip those steps and go straight to
 * the serializer. Records share one number space: values below kLegacyCountryBegin are node
 * indexes, values from it upward are leaves.
 */
#include "legacy_country_file.h"

#include <GeoIP.h>

#include "conversion.h"
#include "legacy_country_input.h"
#include "range_layout.h"
#include "search_tree.h"

namespace writer_test {

using geoip_city_writer::Family;
using geoip_city_writer::kLegacyCountryBegin;

std::uint32_t LegacyLeaf(const std::string &code) {
  const int id = code == "--" ? 0 : GeoIP_id_by_code(code.c_str());
  return kLegacyCountryBegin + static_cast<std::uint32_t>(id);
}

std::string LegacyCountryBytes(const std::vector<LegacyNode> &nodes, Family family,
                               const std::string &info, int edition) {
  std::string bytes;
  for (const LegacyNode &node : nodes) {
    for (std::uint32_t record : node) {
      // Least significant byte first: 0x010203 is written as 03 02 01. Higher bits are dropped,
      // and a node takes 6 bytes.
      for (int i = 0; i < 3; ++i) bytes += static_cast<char>((record >> (8 * i)) & 0xFF);
    }
  }
  if (edition < 0) {
    edition = family == Family::kIpv4 ? geoip_city_writer::kLegacyCountryEdition
                                      : geoip_city_writer::kLegacyCountryEditionV6;
  }
  bytes += std::string(3, '\0') + info + "\xFF\xFF\xFF" + static_cast<char>(edition);
  return bytes;
}

std::string WriteLegacyCountryFile(const TempDir &dir, const std::string &name,
                                   const std::string &csv, Family family, const std::string &info) {
  auto table = geoip_city_writer::ReadRangeFiles({dir.Write(name + ".csv", csv)}, family);
  const auto segments = geoip_city_writer::LayOutRanges(table);
  const auto tree = geoip_city_writer::BuildSearchTree(segments, family);
  std::vector<LegacyNode> nodes;
  nodes.reserve(tree.nodes.size());
  for (const auto &node : tree.nodes) {
    LegacyNode legacy{};
    for (int i = 0; i < 2; ++i) {
      using Kind = geoip_city_writer::TreeRef::Kind;
      switch (node[i].GetKind()) {
        case Kind::kNode: legacy[i] = node[i].Value(); break;
        case Kind::kCountry: legacy[i] = kLegacyCountryBegin + node[i].Value(); break;
        // The same value as LegacyLeaf("--"), the leaf of id 0.
        case Kind::kNoRecord: legacy[i] = kLegacyCountryBegin; break;
      }
    }
    nodes.push_back(legacy);
  }
  return dir.Write(name, LegacyCountryBytes(nodes, family, info));
}

std::vector<LegacyNode> LegacyChain(std::uint32_t length, const std::string &code) {
  std::vector<LegacyNode> nodes;
  // With i + 1 on the left, a length of 0 does not wrap around; it gives one leaf node, as length
  // 1 does.
  for (std::uint32_t i = 0; i + 1 < length; ++i) nodes.push_back({i + 1, i + 1});
  nodes.push_back({LegacyLeaf(code), LegacyLeaf(code)});
  return nodes;
}

}  // namespace writer_test
