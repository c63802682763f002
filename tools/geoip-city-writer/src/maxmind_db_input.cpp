#include "maxmind_db_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "file_descriptor.h"

namespace geoip_city_writer {

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr off_t kMetadataSearchBytes = 128 * 1024;  // libmaxminddb looks this far from the end

// Owns an open MaxMind DB.
class MaxMindDb {
 public:
  MaxMindDb() = default;
  ~MaxMindDb() {
    if (open_) MMDB_close(&db_);
  }
  MaxMindDb(const MaxMindDb &) = delete;
  MaxMindDb &operator=(const MaxMindDb &) = delete;

  int Open(const std::string &path) {
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_);
    open_ = status == MMDB_SUCCESS;
    return status;
  }
  const MMDB_s &Get() const { return db_; }

 private:
  MMDB_s db_{};
  bool open_ = false;
};

bool IsCodeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One record of a search-tree node: another node, "no data", or a data record.
struct TreeRecord {
  std::uint8_t type = MMDB_RECORD_TYPE_EMPTY;
  std::uint64_t node = 0;
  MMDB_entry_s entry{};

  bool SameAs(const TreeRecord &other) const {
    if (type != other.type) return false;
    if (type == MMDB_RECORD_TYPE_SEARCH_NODE) return node == other.node;
    if (type == MMDB_RECORD_TYPE_DATA) return entry.offset == other.entry.offset;
    return true;
  }
};

struct Interval {
  Address first = 0;
  Address last = 0;
};

Address BlockLast(Address first, int bits) {
  return bits >= 128 ? ~Address{0} : first | ((Address{1} << bits) - 1);
}

// The country of one data record, worked out once per record; packed into 32 bits so the
// record index holds it directly.
struct RecordCountry {
  enum class State : std::uint8_t { kNown, kUnknown, kNoCode, kBad } state = State::kNoCode;
  std::uint8_t id = 0;
  std::uint16_t unknown = 0;  // for State::kUnknown: index into TreeWalker::unknown_codes_

  std::uint32_t Packed() const {
    return static_cast<std::uint32_t>(state) << 24 | static_cast<std::uint32_t>(unknown) << 8 | id;
  }
  static RecordCountry Unpacked(std::uint32_t value) {
    RecordCountry country;
    country.state = static_cast<State>(value >> 24);
    country.unknown = static_cast<std::uint16_t>(value >> 8);
    country.id = static_cast<std::uint8_t>(value);
    return country;
  }
  bool operator==(const RecordCountry &other) const { return Packed() == other.Packed(); }
};

// Data-section offset -> packed RecordCountry: open addressing in one flat array, so a
// lookup costs about one cache miss (the walk looks one up per leaf, millions of times for
// a City file, whose records number half a million).
class RecordIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Gives the value stored for `offset`, or kNone.
  std::uint32_t Find(std::uint32_t offset) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = SlotOf(offset);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot &slot = slots_[i];
      if (slot.value == kNone || slot.offset == offset) return slot.value;
    }
  }

  // Stores `value` (not kNone) for an `offset` not stored yet.
  void Add(std::uint32_t offset, std::uint32_t value) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    std::size_t i = SlotOf(offset);
    while (slots_[i].value != kNone) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {offset, value};
    ++count_;
  }

 private:
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t value = kNone;
  };

  std::size_t SlotOf(std::uint32_t offset) const {
    return static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
    shift_ = 64;
    for (std::size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    count_ = 0;
    for (const Slot &slot : old) {
      if (slot.value != kNone) Add(slot.offset, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  int shift_ = 64;
};

class TreeWalker {
 public:
  TreeWalker(const MMDB_s &db, std::string path, const CountryTable &countries, RangeTable &table,
             ErrorList &errors)
      : db_(db),
        path_(std::move(path)),
        countries_(countries),
        table_(table),
        errors_(errors),
        output_family_(table.family),
        steps_allowed_(kMaxMindWalkStepsPerNode * (std::uint64_t{db.metadata.node_count} + 1)) {
    where_.source = static_cast<std::uint32_t>(table_.sources.size());
    table_.sources.push_back(path_);
  }

  void Read() {
    const bool ipv6_tree = db_.metadata.ip_version == 6;
    if (!ipv6_tree && db_.metadata.ip_version != 4) {
      errors_.Add(path_ + ": MaxMind DB of ip_version " + std::to_string(db_.metadata.ip_version) +
                  ", expected 4 or 6");
      return;
    }
    const TreeRecord root{MMDB_RECORD_TYPE_SEARCH_NODE, 0, {}};
    if (output_family_ == Family::kIpv6) {
      if (!ipv6_tree) {
        errors_.Add(
            path_ +
            ": an IPv4-only MaxMind DB (ip_version 4) holds no IPv6 data; convert it with --ipv4");
        return;
      }
      // The IPv4 subtree: its aliases are walked once, then copied where they recur.
      const TreeRecord ipv4 = Descend(root, 0, 96);
      if (ipv4.type == MMDB_RECORD_TYPE_SEARCH_NODE) ipv4_subtree_.node = ipv4.node;
      StartRanges();
      Walk(root, 128, 0, nullptr);
      return;
    }
    if (!ipv6_tree) {
      StartRanges();
      Walk(root, 32, 0, nullptr);
      return;
    }
    // IPv4 output from an IPv6 tree: ::/96 first, then ::ffff:0:0/96 where ::/96 has no data.
    const TreeRecord compatible = Descend(root, 0, 96);
    const TreeRecord mapped = Descend(root, Address{0xFFFFu} << 32, 96);
    const bool walk_mapped = mapped.type != MMDB_RECORD_TYPE_EMPTY && !mapped.SameAs(compatible);
    std::vector<Interval> gaps;
    StartRanges();
    Walk(compatible, 32, 0, walk_mapped ? &gaps : nullptr);
    if (!walk_mapped) return;
    StartRanges();
    gaps_ = &gaps;
    gap_cursor_ = 0;
    Walk(mapped, 32, 0, nullptr);
    gaps_ = nullptr;
  }

 private:
  TreeRecord ReadRecord(std::uint64_t node, int bit) {
    MMDB_search_node_s search_node{};
    const int status = MMDB_read_node(&db_, static_cast<std::uint32_t>(node), &search_node);
    if (status != MMDB_SUCCESS) {
      throw ConversionError(path_ + ": cannot read node " + std::to_string(node) +
                            " of the search tree: " + MMDB_strerror(status));
    }
    TreeRecord record;
    record.type = bit == 0 ? search_node.left_record_type : search_node.right_record_type;
    record.node = bit == 0 ? search_node.left_record : search_node.right_record;
    record.entry = bit == 0 ? search_node.left_record_entry : search_node.right_record_entry;
    if (record.type == MMDB_RECORD_TYPE_INVALID) {
      throw ConversionError(path_ + ": the search tree is corrupt: node " + std::to_string(node) +
                            " points outside the file");
    }
    return record;
  }

  // Follows the first `depth` bits of the 128-bit `prefix` from `from`; gives the record
  // there, or the leaf met on the way (which then covers the whole prefix).
  TreeRecord Descend(TreeRecord from, Address prefix, int depth) {
    TreeRecord record = from;
    for (int i = 0; i < depth && record.type == MMDB_RECORD_TYPE_SEARCH_NODE; ++i) {
      record = ReadRecord(record.node, static_cast<int>((prefix >> (127 - i)) & 1));
    }
    return record;
  }

  // Walks the block of 2^bits addresses at `first` that `record` stands for, in address
  // order; collects the blocks without data into `gaps` when it is given.
  void Walk(const TreeRecord &record, int bits, Address first, std::vector<Interval> *gaps) {
    if (record.type == MMDB_RECORD_TYPE_SEARCH_NODE) {
      // The IPv4 subtree's ranges are reused only where all 32 bits of it fit below.
      if (record.node == ipv4_subtree_.node && output_family_ == Family::kIpv6 && bits >= 32) {
        WalkIpv4Subtree(record, bits, first);
        return;
      }
      WalkNode(record, bits, first, gaps);
      return;
    }
    const Address last = BlockLast(first, bits);
    if (record.type == MMDB_RECORD_TYPE_EMPTY) {
      if (gaps != nullptr) {
        if (!gaps->empty() && gaps->back().last + 1 == first) {
          gaps->back().last = last;
        } else {
          gaps->push_back({first, last});
        }
      }
      return;
    }
    const RecordCountry country = CountryOf(record.entry, first, last);
    if (country.state == RecordCountry::State::kNoCode) {
      if (table_.networks_without_code++ == 0) {
        table_.first_network_without_code = path_ + " " + FormatAddress(first, output_family_) +
                                            "-" + FormatAddress(last, output_family_);
      }
      return;
    }
    if (country.state == RecordCountry::State::kBad) return;
    if (gaps_ == nullptr) {
      AddRange(first, last, country);
      return;
    }
    // Only the parts the first walk left without data.
    while (gap_cursor_ < gaps_->size() && (*gaps_)[gap_cursor_].last < first) ++gap_cursor_;
    for (std::size_t i = gap_cursor_; i < gaps_->size() && (*gaps_)[i].first <= last; ++i) {
      AddRange(std::max(first, (*gaps_)[i].first), std::min(last, (*gaps_)[i].last), country);
    }
  }

  // The IPv4 subtree of an IPv6 tree, met first at ::/96 (32 bits left) and again where the
  // tree aliases it (::ffff:0:0/96 and 2001::/32 with 32 or 96 bits left, 2002::/16 with
  // 112): walked the first time, its ranges then copied, each scaled to the block it stands
  // for here, instead of walking the same nodes again. Walk() comes here only with at least
  // 32 bits left: a record deeper down that points back at the subtree stands for a smaller
  // block, which the subtree's ranges do not scale to, and is walked like any node.
  void WalkIpv4Subtree(const TreeRecord &record, int bits, Address first) {
    Ipv4Subtree &subtree = ipv4_subtree_;
    if (!subtree.walked) {
      if (bits != 32) {  // not first met at ::/96: walk it like any subtree
        subtree.node = ~std::uint64_t{0};
        Walk(record, bits, first, nullptr);
        return;
      }
      merge_floor_ = table_.ranges.size();  // its ranges stay its own
      subtree.first_range = table_.ranges.size();
      subtree.without_code = table_.networks_without_code;
      subtree.base = first;
      subtree.collect_unknown = true;
      WalkNode(record, bits, first, nullptr);
      subtree.collect_unknown = false;
      subtree.last_range = table_.ranges.size();
      subtree.without_code = table_.networks_without_code - subtree.without_code;
      subtree.walked = true;
      merge_floor_ = table_.ranges.size();
      return;
    }
    const int scale = bits - 32;
    Spend(subtree.last_range - subtree.first_range);
    std::size_t unknown = 0;
    for (std::size_t i = subtree.first_range; i < subtree.last_range; ++i) {
      AddressRange range = table_.ranges[i];
      range.first = first + ((range.first - subtree.base) << scale);
      range.last = first + (((range.last - subtree.base) + 1) << scale) - 1;
      table_.ranges.push_back(range);
      if (unknown < subtree.unknown_ranges.size() && subtree.unknown_ranges[unknown].first == i) {
        ++table_.unknown_codes[unknown_codes_[subtree.unknown_ranges[unknown].second]].ranges;
        ++unknown;
      }
    }
    table_.networks_without_code += subtree.without_code;
    merge_floor_ = table_.ranges.size();
  }

  // Walks both records of a node that stands for a block of 2^bits addresses.
  void WalkNode(const TreeRecord &record, int bits, Address first, std::vector<Interval> *gaps) {
    if (bits == 0)
      throw ConversionError(path_ + ": the search tree is deeper than the address width");
    Spend(1);
    const int half = bits - 1;
    Walk(ReadRecord(record.node, 0), half, first, gaps);
    Walk(ReadRecord(record.node, 1), half, first | (Address{1} << half), gaps);
  }

  // Counts `steps` of the walk (a node walked, a range copied) against its bound.
  void Spend(std::uint64_t steps) {
    steps_taken_ += steps;
    if (steps_taken_ <= steps_allowed_) return;
    throw ConversionError(
        path_ + ": the search tree's walk exceeds its bound of " +
        std::to_string(kMaxMindWalkStepsPerNode) + " steps per node (" +
        std::to_string(steps_allowed_) + " steps for " + std::to_string(db_.metadata.node_count) +
        " nodes; a step is a node walked or a range copied to an alias of the IPv4 subtree): its "
        "nodes are shared between more prefixes than a MaxMind DB file's are (a damaged or "
        "hostile file?)");
  }

  RecordCountry CountryOf(MMDB_entry_s entry, Address first, Address last) {
    if (have_last_entry_ && entry.offset == last_entry_offset_) return last_entry_country_;
    RecordCountry country;
    const std::uint32_t known = record_index_.Find(entry.offset);
    if (known != RecordIndex::kNone) {
      country = RecordCountry::Unpacked(known);
    } else {
      country = Resolve(entry, first, last);
      record_index_.Add(entry.offset, country.Packed());
    }
    have_last_entry_ = true;
    last_entry_offset_ = entry.offset;
    last_entry_country_ = country;
    return country;
  }

  RecordCountry Resolve(MMDB_entry_s entry, Address first, Address last) {
    RecordCountry country;
    std::optional<std::string> code;
    try {
      code = MaxMindCountryCode(entry);
    } catch (const ConversionError &error) {
      country.state = RecordCountry::State::kBad;
      errors_.Add(Network(first, last) + ": " + error.what());
      return country;
    }
    if (!code) return country;  // State::kNoCode
    if (code->size() != 2 || !IsCodeChar((*code)[0]) || !IsCodeChar((*code)[1])) {
      country.state = RecordCountry::State::kBad;
      errors_.Add(Network(first, last) + ": '" + code->substr(0, 60) +
                  "' is not a country code (two upper-case letters or digits)");
      return country;
    }
    if (const auto id = countries_.IdOf(*code)) {
      country.state = RecordCountry::State::kNown;
      country.id = *id;
      return country;
    }
    // Two-character codes: at most 36 * 36 distinct, so the index fits 16 bits.
    country.state = RecordCountry::State::kUnknown;
    const auto at = std::find(unknown_codes_.begin(), unknown_codes_.end(), *code);
    country.unknown = static_cast<std::uint16_t>(at - unknown_codes_.begin());
    if (at == unknown_codes_.end()) unknown_codes_.push_back(*code);
    return country;
  }

  std::string Network(Address first, Address last) const {
    return path_ + ": network " + FormatAddress(first, output_family_) + "-" +
           FormatAddress(last, output_family_);
  }

  // Ranges of one walk are appended in address order: a leaf that continues the last
  // range with the same code extends it.
  void StartRanges() { merge_floor_ = table_.ranges.size(); }

  void AddRange(Address first, Address last, const RecordCountry &country) {
    auto &ranges = table_.ranges;
    if (ranges.size() > merge_floor_) {
      AddressRange &back = ranges.back();
      if (back.last + 1 == first && last_range_country_ == country) {
        back.last = last;
        return;
      }
    }
    ranges.push_back(AddressRange{first, last, country.id, where_});
    last_range_country_ = country;
    if (country.state == RecordCountry::State::kUnknown) {
      if (ipv4_subtree_.collect_unknown)
        ipv4_subtree_.unknown_ranges.emplace_back(ranges.size() - 1, country.unknown);
      auto [entry, inserted] = table_.unknown_codes.try_emplace(unknown_codes_[country.unknown]);
      if (inserted) {
        entry->second.first_seen = where_;
        entry->second.first_range_first = first;
        entry->second.first_range_last = last;
      }
      ++entry->second.ranges;
    }
  }

  const MMDB_s &db_;
  const std::string path_;
  const CountryTable &countries_;
  RangeTable &table_;
  ErrorList &errors_;
  const Family output_family_;
  const std::uint64_t steps_allowed_;
  std::uint64_t steps_taken_ = 0;
  SourceLine where_;
  // The IPv4 subtree of an IPv6 tree for IPv6 output (see WalkIpv4Subtree).
  struct Ipv4Subtree {
    std::uint64_t node = ~std::uint64_t{0};  // none
    bool walked = false;
    bool collect_unknown = false;
    Address base = 0;
    std::size_t first_range = 0;
    std::size_t last_range = 0;
    std::size_t without_code = 0;
    std::vector<std::pair<std::size_t, std::uint16_t>> unknown_ranges;  // range index, code
  } ipv4_subtree_;
  RecordIndex record_index_;
  std::vector<std::string> unknown_codes_;
  bool have_last_entry_ =
      false;  // the last record looked up, as neighbouring leaves often share one
  std::uint32_t last_entry_offset_ = 0;
  RecordCountry last_entry_country_;
  std::size_t merge_floor_ = 0;
  RecordCountry last_range_country_;
  const std::vector<Interval> *gaps_ = nullptr;
  std::size_t gap_cursor_ = 0;
};

// Gives the text at `path` inside the record, or nothing when the record lacks it.
std::optional<std::string> TextMember(MMDB_entry_s entry, const char *const *path,
                                      const char *name) {
  MMDB_entry_data_s data{};
  const int status = MMDB_aget_value(&entry, &data, path);
  if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR ||
      (status == MMDB_SUCCESS && !data.has_data)) {
    return std::nullopt;
  }
  if (status != MMDB_SUCCESS)
    throw ConversionError(std::string("cannot read ") + name + ": " + MMDB_strerror(status));
  if (data.type != MMDB_DATA_TYPE_UTF8_STRING)
    throw ConversionError(std::string(name) + " is not a text");
  return std::string(data.utf8_string, data.data_size);
}

}  // namespace

bool IsMaxMindDb(const std::string &path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const off_t start = info.st_size > kMetadataSearchBytes ? info.st_size - kMetadataSearchBytes : 0;
  std::vector<char> tail(static_cast<std::size_t>(info.st_size - start));
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n =
        pread(fd.Get(), tail.data() + got, tail.size() - got, start + static_cast<off_t>(got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(tail.data(), tail.size()).find(kMetadataMarker) != std::string_view::npos;
}

std::optional<std::string> MaxMindCountryCode(MMDB_entry_s entry) {
  static const char *const kCountry[] = {"country", "iso_code", nullptr};
  static const char *const kCountryCode[] = {"country_code", nullptr};
  static const char *const kRegistered[] = {"registered_country", "iso_code", nullptr};
  if (auto code = TextMember(entry, kCountry, "country.iso_code")) return code;
  if (auto code = TextMember(entry, kCountryCode, "country_code")) return code;
  return TextMember(entry, kRegistered, "registered_country.iso_code");
}

void ReadMaxMindDb(const std::string &path, const CountryTable &countries, RangeTable &table,
                   ErrorList &errors) {
  MaxMindDb db;
  const int status = db.Open(path);
  if (status != MMDB_SUCCESS) {
    errors.Add(path + ": libmaxminddb cannot open it: " + MMDB_strerror(status));
    return;
  }
  try {
    TreeWalker(db.Get(), path, countries, table, errors).Read();
  } catch (const ConversionError &error) {
    errors.Add(error.what());
  }
}

}  // namespace geoip_city_writer
