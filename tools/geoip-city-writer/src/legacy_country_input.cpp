#include "legacy_country_input.h"

#include <GeoIP.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "file_descriptor.h"

namespace geoip_city_writer {

namespace {

constexpr int kStructureInfoSteps = 20;  // libGeoIP's STRUCTURE_INFO_MAX_SIZE
constexpr std::size_t kNodeBytes = 6;
// The largest tree a Country edition can address, and room for its info text behind it.
constexpr std::uint64_t kMostFileBytes = kNodeBytes * std::uint64_t{kLegacyCountryBegin} + 4096;

struct GeoIPCloser {
  void operator()(GeoIP *gi) const { GeoIP_delete(gi); }
};
struct TextFreer {
  void operator()(char *text) const { std::free(text); }
};

// Reads `size` bytes at `offset`; false on a short read or an error (errno then says why,
// or is 0 for a file that ended early).
bool ReadAt(int fd, unsigned char *into, std::size_t size, off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The offset of the structure info's FF FF FF as libGeoIP finds it in the file's last bytes
// `tail` (of a file of `size` bytes), or -1.
long StructureInfoAt(const unsigned char *bytes, std::size_t size) {
  for (int step = 0; step < kStructureInfoSteps; ++step) {
    if (size < 3 + static_cast<std::size_t>(step)) break;
    const std::size_t at = size - 3 - static_cast<std::size_t>(step);
    if (bytes[at] == 0xFF && bytes[at + 1] == 0xFF && bytes[at + 2] == 0xFF) {
      // The edition byte follows: FF FF FF at the very end is no structure info.
      return at + 3 < size ? static_cast<long>(at) : -1;
    }
  }
  return -1;
}

int NormalEdition(int edition) { return edition >= 106 ? edition - 105 : edition; }

std::uint32_t RecordAt(const std::vector<unsigned char> &bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16;
}

Address BlockLast(Address first, int bits) {
  return bits >= 128 ? ~Address{0} : first | ((Address{1} << bits) - 1);
}

class LegacyTreeWalker {
 public:
  LegacyTreeWalker(const std::vector<unsigned char> &bytes, std::size_t tree_bytes,
                   std::string path, RangeTable &table)
      : bytes_(bytes),
        node_count_(tree_bytes / kNodeBytes),
        path_(std::move(path)),
        table_(table),
        steps_allowed_(kLegacyWalkStepsPerNode * (std::uint64_t{node_count_} + 1)),
        merge_floor_(table.ranges.size()) {
    where_.source = static_cast<std::uint32_t>(table_.sources.size());
    table_.sources.push_back(path_);
  }

  void Read() { WalkNode(0, AddressBits(table_.family), 0); }

 private:
  void Walk(std::uint32_t record, int bits, Address first) {
    if (record < kLegacyCountryBegin) {
      WalkNode(record, bits, first);
      return;
    }
    const auto id = static_cast<std::uint8_t>(record - kLegacyCountryBegin);
    if (id == 0) return;  // "--": no country, no record
    const Address last = BlockLast(first, bits);
    auto &ranges = table_.ranges;
    if (ranges.size() > merge_floor_ && ranges.back().last + 1 == first &&
        ranges.back().country_id == id) {
      ranges.back().last = last;
      return;
    }
    ranges.push_back(AddressRange{first, last, id, where_});
  }

  void WalkNode(std::uint32_t node, int bits, Address first) {
    if (bits == 0) {
      throw ConversionError(path_ + ": the search tree is deeper than the address width (" +
                            std::to_string(AddressBits(table_.family)) + " bits)");
    }
    if (node >= node_count_) {
      throw ConversionError(path_ + ": the search tree is corrupt: a record points at node " +
                            std::to_string(node) + ", but the file holds " +
                            std::to_string(node_count_) + " nodes");
    }
    Spend();
    const std::size_t at = kNodeBytes * node;
    const std::uint32_t left = RecordAt(bytes_, at);
    const std::uint32_t right = RecordAt(bytes_, at + 3);
    const int half = bits - 1;
    Walk(left, half, first);
    Walk(right, half, first | (Address{1} << half));
  }

  void Spend() {
    if (++steps_taken_ <= steps_allowed_) return;
    throw ConversionError(path_ + ": the search tree's walk exceeds its bound of " +
                          std::to_string(kLegacyWalkStepsPerNode) + " steps per node (" +
                          std::to_string(steps_allowed_) + " steps for " +
                          std::to_string(node_count_) +
                          " nodes): its nodes are shared between more prefixes than a "
                          "Country file's are (a damaged or hostile file?)");
  }

  const std::vector<unsigned char> &bytes_;
  const std::size_t node_count_;
  const std::string path_;
  RangeTable &table_;
  const std::uint64_t steps_allowed_;
  std::uint64_t steps_taken_ = 0;
  const std::size_t merge_floor_;
  SourceLine where_;
};

const char *FamilyName(Family family) { return family == Family::kIpv4 ? "IPv4" : "IPv6"; }

}  // namespace

std::optional<int> LegacyEditionOf(const std::string &path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::size_t tail_size = size < 3 + kStructureInfoSteps ? size : 3 + kStructureInfoSteps;
  unsigned char tail[3 + kStructureInfoSteps] = {};
  if (!ReadAt(fd.Get(), tail, tail_size, static_cast<off_t>(size - tail_size))) return std::nullopt;
  const long at = StructureInfoAt(tail, tail_size);
  if (at < 0) return std::nullopt;
  return NormalEdition(tail[at + 3]);
}

std::int64_t DateOfLegacyInfo(const std::string &info) {
  for (std::size_t i = 0; i < info.size();) {
    std::size_t end = i;
    while (end < info.size() && info[end] >= '0' && info[end] <= '9') ++end;
    if (end - i == 8) {
      std::tm utc{};
      const std::string digits = info.substr(i, 8);
      const char *rest = strptime(digits.c_str(), "%Y%m%d", &utc);
      const int year = utc.tm_year + 1900;
      if (rest != nullptr && *rest == '\0' && year >= 1990 && year <= 2999) {
        // strptime takes 20190231 too: only a date that comes back unchanged is one.
        std::tm check = utc;
        const std::time_t when = timegm(&check);
        if (check.tm_mday == utc.tm_mday && check.tm_mon == utc.tm_mon)
          return static_cast<std::int64_t>(when);
      }
    }
    i = end > i ? end : i + 1;
  }
  return -1;
}

LegacyDatabaseInfo ReadLegacyInfo(const std::string &path) {
  const std::unique_ptr<GeoIP, GeoIPCloser> gi(
      GeoIP_open(path.c_str(), GEOIP_STANDARD | GEOIP_SILENCE));
  if (!gi) throw ConversionError(path + ": libGeoIP cannot open it");
  LegacyDatabaseInfo result;
  const std::unique_ptr<char, TextFreer> text(GeoIP_database_info(gi.get()));
  if (text) result.info = text.get();
  result.dated = DateOfLegacyInfo(result.info);
  return result;
}

void ReadLegacyCountryDb(const std::string &path, RangeTable &table, ErrorList &errors) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0) {
    errors.Add(path + ": cannot open for reading: " + std::strerror(errno));
    return;
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMostFileBytes) {
    errors.Add(
        path + ": not a legacy GeoIP Country database (" +
        (S_ISREG(info.st_mode) ? "larger than the format can address" : "not a regular file") +
        ")");
    return;
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  if (!ReadAt(fd.Get(), bytes.data(), bytes.size(), 0)) {
    errors.Add(path + ": cannot read: " + (errno != 0 ? std::strerror(errno) : "the file shrank"));
    return;
  }
  const long at = StructureInfoAt(bytes.data(), bytes.size());
  if (at < 0) {
    errors.Add(path + ": not a legacy GeoIP database (no structure info at its end)");
    return;
  }
  const int edition = NormalEdition(bytes[static_cast<std::size_t>(at) + 3]);
  if (edition != kLegacyCountryEdition && edition != kLegacyCountryEditionV6) {
    errors.Add(path + ": a legacy GeoIP database of edition " + std::to_string(edition) +
               "; the writer reads the Country editions only (" +
               std::to_string(kLegacyCountryEdition) + " for IPv4, " +
               std::to_string(kLegacyCountryEditionV6) + " for IPv6: GeoIP.dat, GeoIPv6.dat)");
    return;
  }
  const Family file_family = edition == kLegacyCountryEdition ? Family::kIpv4 : Family::kIpv6;
  if (file_family != table.family) {
    errors.Add(path + ": a legacy " + FamilyName(file_family) + " Country database (edition " +
               std::to_string(edition) + ") holds no " + FamilyName(table.family) +
               " data; convert it with " + (file_family == Family::kIpv4 ? "--ipv4" : "--ipv6"));
    return;
  }
  try {
    LegacyTreeWalker(bytes, static_cast<std::size_t>(at), path, table).Read();
  } catch (const ConversionError &error) {
    errors.Add(error.what());
  }
}

}  // namespace geoip_city_writer
