#include "search_tree.hpp"

#include "conversion_error.hpp"
#include "database_limits.hpp"

namespace geoip_city_writer {

namespace {

// Walks the blocks of the address space that hold a segment boundary, in address order.
// Without kStore it only counts them (the nodes the tree will need), so the real build can
// reserve the node array once instead of growing it by copying.
template <bool kStore>
class TreeBuilder {
public:
    TreeBuilder(const std::vector<Segment>& segments, Family family)
        : segments_(segments), last_address_(max_address(family)), bits_(address_bits(family)) {}

    SearchTree build(std::size_t reserve) {
        if constexpr (kStore) tree_.nodes.reserve(reserve);
        const std::uint32_t root = new_node();
        const int half = bits_ - 1;
        const TreeRef left = block(0, half);
        const TreeRef right = block(Address{1} << half, half);
        if constexpr (kStore) tree_.nodes[root] = {left, right};
        return std::move(tree_);
    }

    std::uint64_t node_count() const { return count_; }

private:
    // Gives the record for the block of 2^bits addresses starting at `low`. Blocks are
    // visited in increasing address order, so the segment cursor only moves forward.
    TreeRef block(Address low, int bits) {
        while (cursor_ + 1 < segments_.size() && segments_[cursor_ + 1].start <= low) ++cursor_;
        const Address high = bits == 128 ? last_address_ : low | ((Address{1} << bits) - 1);
        const bool uniform = cursor_ + 1 == segments_.size() || segments_[cursor_ + 1].start > high;
        if (uniform) return leaf(segments_[cursor_].value);

        const std::uint32_t index = new_node();
        const int half = bits - 1;
        const TreeRef left = block(low, half);
        const TreeRef right = block(low | (Address{1} << half), half);
        if constexpr (kStore) tree_.nodes[index] = {left, right};
        return TreeRef::node(index);
    }

    static TreeRef leaf(std::uint16_t value) {
        if (value == kNoRecord) return TreeRef::no_record();
        return TreeRef::country(static_cast<std::uint8_t>(value));
    }

    // The counting pass counts every node, however many, so a refusal can give the figure;
    // build_search_tree stores a tree only once the count fits 24-bit records.
    std::uint32_t new_node() {
        if constexpr (kStore) tree_.nodes.push_back({});
        return static_cast<std::uint32_t>(count_++);
    }

    const std::vector<Segment>& segments_;
    const Address last_address_;
    const int bits_;
    std::size_t cursor_ = 0;
    std::uint64_t count_ = 0;
    SearchTree tree_;
};

}  // namespace

std::uint64_t count_search_tree_nodes(const std::vector<Segment>& segments, Family family) {
    if (segments.empty() || segments.front().start != 0) {
        throw ConversionError("internal error: segments must start at address 0");
    }
    TreeBuilder<false> counter(segments, family);
    counter.build(0);
    return counter.node_count();
}

SearchTree build_search_tree(const std::vector<Segment>& segments, Family family) {
    const std::uint64_t nodes = count_search_tree_nodes(segments, family);
    require_record_space(nodes, 0);
    return TreeBuilder<true>(segments, family).build(static_cast<std::size_t>(nodes));
}

}  // namespace geoip_city_writer
