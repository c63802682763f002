#include "search_tree.hpp"

#include "conversion_error.hpp"
#include "database_limits.hpp"

namespace geoip_city_writer {

namespace {

class TreeBuilder {
public:
    TreeBuilder(const std::vector<Segment>& segments, Family family)
        : segments_(segments), last_address_(max_address(family)), bits_(address_bits(family)) {}

    SearchTree build() {
        const std::uint32_t root = new_node();
        const int half = bits_ - 1;
        const TreeRef left = block(0, half);
        const TreeRef right = block(Address{1} << half, half);
        tree_.nodes[root] = {left, right};
        return std::move(tree_);
    }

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
        tree_.nodes[index] = {left, right};
        return TreeRef::node(index);
    }

    static TreeRef leaf(std::uint16_t value) {
        if (value == kNoRecord) return TreeRef::no_record();
        return TreeRef::country(static_cast<std::uint8_t>(value));
    }

    std::uint32_t new_node() {
        if (tree_.nodes.size() + 1 >= kRecordValueLimit) {
            throw ConversionError(
                "the data does not fit the City Rev 1 format: its search tree needs 2^24 nodes or more, but "
                "records are 24-bit values; split the data or align range boundaries");
        }
        tree_.nodes.push_back({});
        return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
    }

    const std::vector<Segment>& segments_;
    const Address last_address_;
    const int bits_;
    std::size_t cursor_ = 0;
    SearchTree tree_;
};

}  // namespace

SearchTree build_search_tree(const std::vector<Segment>& segments, Family family) {
    if (segments.empty() || segments.front().start != 0) {
        throw ConversionError("internal error: segments must start at address 0");
    }
    return TreeBuilder(segments, family).build();
}

}  // namespace geoip_city_writer
