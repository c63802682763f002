#include "search_tree.h"

#include "conversion_error.h"
#include "database_limits.h"

namespace geoip_city_writer {

namespace {

// Walks the blocks of the address space that hold a segment boundary, in address order.
// Without kStore it only counts them (the nodes the tree will need), so the real build can
// reserve the node array once instead of growing it by copying.
template <bool kStore>
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<Segment> &segments, Family family)
      : segments_(segments), last_address_(MaxAddress(family)), bits_(AddressBits(family)) {}

  SearchTree Build(std::size_t reserve) {
    if constexpr (kStore) tree_.nodes.reserve(reserve);
    const std::uint32_t root = NewNode();
    const int half = bits_ - 1;
    const TreeRef left = Block(0, half);
    const TreeRef right = Block(Address{1} << half, half);
    if constexpr (kStore) tree_.nodes[root] = {left, right};
    return std::move(tree_);
  }

  std::uint64_t NodeCount() const { return count_; }

 private:
  // Gives the record for the block of 2^bits addresses starting at `low`. Blocks are
  // visited in increasing address order, so the segment cursor only moves forward.
  TreeRef Block(Address low, int bits) {
    while (cursor_ + 1 < segments_.size() && segments_[cursor_ + 1].start <= low) ++cursor_;
    const Address high = bits == 128 ? last_address_ : low | ((Address{1} << bits) - 1);
    const bool uniform = cursor_ + 1 == segments_.size() || segments_[cursor_ + 1].start > high;
    if (uniform) return Leaf(segments_[cursor_].value);

    const std::uint32_t index = NewNode();
    const int half = bits - 1;
    const TreeRef left = Block(low, half);
    const TreeRef right = Block(low | (Address{1} << half), half);
    if constexpr (kStore) tree_.nodes[index] = {left, right};
    return TreeRef::Node(index);
  }

  static TreeRef Leaf(std::uint16_t value) {
    if (value == kNoRecordValue) return TreeRef::NoRecord();
    return TreeRef::Country(static_cast<std::uint8_t>(value));
  }

  // The counting pass counts every node, however many, so a refusal can give the figure;
  // BuildSearchTree stores a tree only once the count fits 24-bit records.
  std::uint32_t NewNode() {
    if constexpr (kStore) tree_.nodes.push_back({});
    return static_cast<std::uint32_t>(count_++);
  }

  const std::vector<Segment> &segments_;
  const Address last_address_;
  const int bits_;
  std::size_t cursor_ = 0;
  std::uint64_t count_ = 0;
  SearchTree tree_;
};

}  // namespace

std::uint64_t CountSearchTreeNodes(const std::vector<Segment> &segments, Family family) {
  if (segments.empty() || segments.front().start != 0) {
    throw ConversionError("internal error: segments must start at address 0");
  }
  TreeBuilder<false> counter(segments, family);
  counter.Build(0);
  return counter.NodeCount();
}

SearchTree BuildSearchTree(const std::vector<Segment> &segments, Family family) {
  const std::uint64_t nodes = CountSearchTreeNodes(segments, family);
  RequireRecordSpace(nodes, 0);
  return TreeBuilder<true>(segments, family).Build(static_cast<std::size_t>(nodes));
}

}  // namespace geoip_city_writer
