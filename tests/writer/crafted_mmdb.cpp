#include "crafted_mmdb.h"

#include <initializer_list>

namespace writer_test {

namespace {

constexpr std::uint32_t kSeparatorBytes = 16;

// The data section's encoding (MaxMind DB format 2.0): a control byte with the type in the
// top three bits and a size below 29 in the low five; types above 7 as 0 and a second byte.
void Control(std::string &out, int type, std::size_t size) {
  if (type <= 7) {
    out += static_cast<char>(type << 5 | static_cast<int>(size));
  } else {
    out += static_cast<char>(size);
    out += static_cast<char>(type - 7);
  }
}

void Text(std::string &out, const std::string &text) {
  Control(out, 2, text.size());
  out += text;
}

// An unsigned number of `type` (5 uint16, 6 uint32, 9 uint64) in as few bytes as it needs.
void Unsigned(std::string &out, int type, std::uint64_t value) {
  std::string bytes;
  for (; value != 0; value >>= 8) bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
  Control(out, type, bytes.size());
  out += bytes;
}

std::string CountryRecord(const std::string &code) {
  std::string out;
  Control(out, 7, 1);
  Text(out, "country_code");
  Text(out, code);
  return out;
}

std::string Metadata(std::uint32_t node_count, int ip_version) {
  std::string out = "\xAB\xCD\xEFMaxMind.com";
  Control(out, 7, 9);
  Text(out, "binary_format_major_version");
  Unsigned(out, 5, 2);
  Text(out, "binary_format_minor_version");
  Unsigned(out, 5, 0);
  Text(out, "build_epoch");
  Unsigned(out, 9, 1577836800);
  Text(out, "database_type");
  Text(out, "crafted-tree");
  Text(out, "description");
  Control(out, 7, 0);
  Text(out, "ip_version");
  Unsigned(out, 5, static_cast<std::uint64_t>(ip_version));
  Text(out, "languages");
  Control(out, 11, 0);
  Text(out, "node_count");
  Unsigned(out, 6, node_count);
  Text(out, "record_size");
  Unsigned(out, 5, 24);
  return out;
}

}  // namespace

std::string CraftMmdb(const CraftedTree &tree) {
  const auto node_count = static_cast<std::uint32_t>(tree.nodes.size());
  std::string data;
  std::vector<std::uint32_t> offsets;
  for (const std::string &code : tree.codes) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    data += CountryRecord(code);
  }
  std::string out;
  for (const auto &node : tree.nodes) {
    for (const CraftedRecord &record : node) {
      std::uint32_t value = node_count;
      if (record.kind == CraftedRecord::Kind::kNode) value = record.value;
      if (record.kind == CraftedRecord::Kind::kData)
        value = node_count + kSeparatorBytes + offsets.at(record.value);
      for (int shift : {16, 8, 0}) out += static_cast<char>((value >> shift) & 0xFF);
    }
  }
  out.append(kSeparatorBytes, '\0');
  return out + data + Metadata(node_count, tree.ip_version);
}

CraftedTree ChainTree(int ip_version, std::uint32_t length, const std::string &code) {
  CraftedTree tree;
  tree.ip_version = ip_version;
  tree.codes = {code};
  for (std::uint32_t i = 0; i + 1 < length; ++i)
    tree.nodes.push_back({NodeRecord(i + 1), NodeRecord(i + 1)});
  tree.nodes.push_back({DataRecord(0), DataRecord(0)});
  return tree;
}

CraftedTree FullIpv4Tree(int depth) {
  CraftedTree tree;
  tree.codes = {"AU", "NZ"};
  for (std::uint32_t i = 0; i < 96; ++i) tree.nodes.push_back({NodeRecord(i + 1), EmptyRecord()});
  // The subtree's node k (node 96 + k) has the children 2k + 1 and 2k + 2, as in a binary
  // heap; the nodes of the last level hold the data.
  const std::uint32_t nodes = (std::uint32_t{1} << depth) - 1;
  for (std::uint32_t k = 0; k < nodes; ++k) {
    if (2 * k + 1 < nodes) {
      tree.nodes.push_back({NodeRecord(96 + 2 * k + 1), NodeRecord(96 + 2 * k + 2)});
    } else {
      tree.nodes.push_back({DataRecord(0), DataRecord(1)});
    }
  }
  return tree;
}

}  // namespace writer_test
