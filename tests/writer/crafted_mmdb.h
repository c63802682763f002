// MaxMind DB files with a search tree laid out byte by byte, for the shapes a maintained
// writer never makes: nodes shared between many prefixes, records that point back up the
// tree. libmaxminddb opens them and answers lookups from them as from any file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace writer_test {

// One record of a crafted node: another node, no data, or the data record {"country_code":
// <code>} of codes[value].
struct CraftedRecord {
  enum class Kind { kNode, kEmpty, kData } kind = Kind::kEmpty;
  std::uint32_t value = 0;
};
inline CraftedRecord NodeRecord(std::uint32_t node) { return {CraftedRecord::Kind::kNode, node}; }
inline CraftedRecord EmptyRecord() { return {}; }
inline CraftedRecord DataRecord(std::uint32_t code) { return {CraftedRecord::Kind::kData, code}; }

struct CraftedTree {
  int ip_version = 6;
  std::vector<std::array<CraftedRecord, 2>> nodes;  // node 0 is the root; [0] for bit 0
  std::vector<std::string> codes;                   // two-letter texts of the data records
};

// Gives the bytes of the file: 24-bit records, the 16-byte separator, one data record per
// code, and metadata (database_type "crafted-tree").
std::string CraftMmdb(const CraftedTree &tree);

// A chain: nodes 0 .. length-1 each point both records at the next node, the last both at
// the data record of `code`. A walk that does not notice shared nodes takes 2^length paths.
CraftedTree ChainTree(int ip_version, std::uint32_t length, const std::string &code);

// An IPv6 tree whose IPv4 subtree at ::/96 is a full tree of `depth` levels (1 to 20), its
// leaves alternately AU and NZ: 2^depth ranges, so its databases take several pages.
CraftedTree FullIpv4Tree(int depth);

}  // namespace writer_test
