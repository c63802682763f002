// The binary search tree of a legacy GeoIP database, built from a partition of the address
// space without a node per address: a block of addresses that lies inside one segment is a
// single leaf, so only blocks that hold a segment boundary get a node (at most one node per
// boundary and tree level).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ip_address.h"
#include "range_layout.h"

namespace geoip_city_writer {

// A record of a node before the final numbering is known. Leaf values of the file depend
// on the node count, so the tree keeps what a record points at and the file writer encodes
// it. Packed into 4 bytes (kind in the top byte, node index or country id below), so a
// node costs 8 bytes while the tree is built.
class TreeRef {
 public:
  enum class Kind : std::uint8_t { kNode = 0, kCountry = 1, kNoRecord = 2 };

  constexpr TreeRef() = default;
  static constexpr TreeRef Node(std::uint32_t index) { return TreeRef(Kind::kNode, index); }
  static constexpr TreeRef Country(std::uint8_t id) { return TreeRef(Kind::kCountry, id); }
  static constexpr TreeRef NoRecord() { return TreeRef(Kind::kNoRecord, 0); }

  constexpr Kind GetKind() const { return static_cast<Kind>(packed_ >> 24); }
  // Node index for Kind::kNode, country id for Kind::kCountry, 0 otherwise.
  constexpr std::uint32_t Value() const { return packed_ & 0xFFFFFFu; }
  constexpr bool operator==(const TreeRef &other) const { return packed_ == other.packed_; }

 private:
  constexpr TreeRef(Kind k, std::uint32_t v)
      : packed_((static_cast<std::uint32_t>(k) << 24) | (v & 0xFFFFFFu)) {}
  std::uint32_t packed_ = static_cast<std::uint32_t>(Kind::kNoRecord) << 24;
};

struct SearchTree {
  // Node 0 is the root; nodes[i][0] is the record for address bit 0, nodes[i][1] for bit 1.
  // Children always have larger indices than their parent.
  std::vector<std::array<TreeRef, 2>> nodes;
};

// Takes segments as LayOutRanges gives them (sorted, starting at 0, no equal neighbours)
// and the family whose address width (32 or 128 levels) the tree must have.
// Gives the number of nodes the tree needs, without storing any (at most 2 * address width
// per segment boundary, so bounded by the input's size).
std::uint64_t CountSearchTreeNodes(const std::vector<Segment> &segments, Family family);

// Takes the same and gives the tree; it has at least the root node, even when one segment
// covers everything. Raises ConversionError, naming the node count, when it reaches 2^24.
// Nodes are counted first, so such input fails before the tree takes memory, and the node
// array is allocated once at its final size.
SearchTree BuildSearchTree(const std::vector<Segment> &segments, Family family);

}  // namespace geoip_city_writer
