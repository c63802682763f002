// geoip-city-check: checks, with the real libGeoIP, a database that geoip-city-writer wrote.
//
//   geoip-city-check (--ipv4|--ipv6) DATABASE.dat INPUT [SAMPLE-SIZE]
//       the first, middle and last address of a sample of INPUT's ranges (CSV or MaxMind
//       DB, read as the writer reads it), and the addresses just outside them that no other
//       range covers, give the range's country (no record for codes libGeoIP lacks);
//   geoip-city-check (--ipv4|--ipv6) --boundaries DATABASE-A.dat DATABASE-B.dat INPUT...
//       both databases give the same answer for every range boundary of every INPUT
//       (first, last, first - 1, last + 1);
//   geoip-city-check (--ipv4|--ipv6) --random COUNT INPUT.mmdb DATABASE.dat
//       COUNT random addresses (half uniform over the address space, half inside networks
//       with data, picked by a random descent of the file's tree), looked up in the MaxMind
//       DB with libmaxminddb and in the database with libGeoIP, give the same country.
//
// Teredo addresses (2001:0::/32) are skipped: libGeoIP rewrites them before the lookup.
// Exit status: 0 all agree, 1 disagreements or unreadable input, 2 usage error.
#include <GeoIP.h>
#include <GeoIPCity.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "country_table.h"
#include "ip_address.h"
#include "maxmind_db_input.h"
#include "range_layout.h"

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

constexpr const char *kNone = "(none)";

struct GeoIPCloser {
  void operator()(GeoIP *gi) const { GeoIP_delete(gi); }
};
using GeoIPHandle = std::unique_ptr<GeoIP, GeoIPCloser>;
struct RecordFreer {
  void operator()(GeoIPRecord *record) const { GeoIPRecord_delete(record); }
};

// GEOIP_MEMORY_CACHE: the same lookups as GEOIP_STANDARD (the plugin's way), without a
// read of the file per tree level, which millions of lookups would pay for.
GeoIPHandle OpenGeoIP(const char *path) {
  GeoIPHandle gi(GeoIP_open(path, GEOIP_MEMORY_CACHE | GEOIP_SILENCE));
  if (!gi) std::cerr << "geoip-city-check: libGeoIP cannot open " << path << "\n";
  return gi;
}

// Gives the country code libGeoIP reports for `address`, or "(none)" when there is no record.
std::string Lookup(GeoIP *gi, Address address, Family family) {
  const std::string text = geoip_city_writer::FormatAddress(address, family);
  std::unique_ptr<GeoIPRecord, RecordFreer> record(family == Family::kIpv4
                                                       ? GeoIP_record_by_addr(gi, text.c_str())
                                                       : GeoIP_record_by_addr_v6(gi, text.c_str()));
  if (!record) return kNone;
  return record->country_code ? record->country_code : "(null code)";
}

bool IsTeredo(Address address, Family family) {
  return family == Family::kIpv6 && (address >> 96) == 0x20010000u;
}

// Counts and shows (the first 20) disagreements.
struct Tally {
  std::size_t checked = 0;
  std::size_t wrong = 0;

  void Expect(Address address, Family family, const std::string &wanted, const std::string &got,
              const char *got_from) {
    ++checked;
    if (got == wanted) return;
    if (++wrong <= 20) {
      std::cerr << "geoip-city-check: " << geoip_city_writer::FormatAddress(address, family)
                << ": expected " << wanted << ", " << got_from << " gives " << got << "\n";
    }
  }
};

std::string ExpectedCode(std::uint8_t country_id) {
  return country_id == 0 ? kNone : geoip_city_writer::CountryTable::CodeOf(country_id);
}

int Report(const std::string &what, const Tally &tally) {
  std::cout << "geoip-city-check: " << what << ": " << tally.checked << " addresses checked, "
            << tally.wrong << " disagree\n";
  return tally.wrong == 0 ? 0 : 1;
}

int CheckSample(Family family, const char *database, const char *input, std::size_t sample) {
  auto gi = OpenGeoIP(database);
  if (!gi) return 1;
  geoip_city_writer::RangeTable table = geoip_city_writer::ReadRangeFiles({input}, family);
  geoip_city_writer::LayOutRanges(table);  // sorts and checks for overlaps
  const auto &ranges = table.ranges;
  const std::size_t step = sample == 0 || ranges.size() <= sample ? 1 : ranges.size() / sample;
  Tally tally;
  const auto expect = [&](Address address, const std::string &wanted) {
    if (!IsTeredo(address, family))
      tally.Expect(address, family, wanted, Lookup(gi.get(), address, family), "libGeoIP");
  };
  for (std::size_t i = 0; i < ranges.size(); i += step) {
    const auto &range = ranges[i];
    const std::string code = ExpectedCode(range.country_id);
    expect(range.first, code);
    expect(range.last, code);
    expect(range.first + (range.last - range.first) / 2, code);
    if (range.first > 0 && (i == 0 || ranges[i - 1].last + 1 < range.first))
      expect(range.first - 1, kNone);
    if (range.last < geoip_city_writer::MaxAddress(family) &&
        (i + 1 == ranges.size() || ranges[i + 1].first > range.last + 1)) {
      expect(range.last + 1, kNone);
    }
  }
  return Report(database, tally);
}

int CheckBoundaries(Family family, const char *database_a, const char *database_b,
                    const std::vector<std::string> &inputs) {
  auto a = OpenGeoIP(database_a);
  auto b = OpenGeoIP(database_b);
  if (!a || !b) return 1;
  Tally tally;
  const auto compare = [&](Address address) {
    if (IsTeredo(address, family)) return;
    tally.Expect(address, family, Lookup(a.get(), address, family),
                 Lookup(b.get(), address, family), database_b);
  };
  for (const std::string &input : inputs) {
    const auto table = geoip_city_writer::ReadRangeFiles({input}, family);
    for (const auto &range : table.ranges) {
      compare(range.first);
      compare(range.last);
      if (range.first > 0) compare(range.first - 1);
      if (range.last < geoip_city_writer::MaxAddress(family)) compare(range.last + 1);
    }
  }
  return Report(std::string(database_a) + " vs " + database_b + ", every range boundary", tally);
}

// Owns an open MaxMind DB.
struct MaxMindDb {
  MMDB_s db{};
  bool open = false;
  ~MaxMindDb() {
    if (open) MMDB_close(&db);
  }
};

// The country libmaxminddb gives for `address` (through MMDB_lookup_sockaddr), as the
// writer stores it: the code when libGeoIP knows it, "(none)" otherwise.
std::string MaxMindLookup(const MMDB_s &db, Address address, Family family,
                          const geoip_city_writer::CountryTable &countries) {
  const auto bytes = geoip_city_writer::AddressBytes(address, family);
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr *socket_address = nullptr;
  if (family == Family::kIpv4) {
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, bytes.data(), sizeof v4.sin_addr);
    socket_address = reinterpret_cast<const sockaddr *>(&v4);
  } else {
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, bytes.data(), sizeof v6.sin6_addr);
    socket_address = reinterpret_cast<const sockaddr *>(&v6);
  }
  int error = MMDB_SUCCESS;
  const MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&db, socket_address, &error);
  if (error != MMDB_SUCCESS)
    return std::string("(libmaxminddb error: ") + MMDB_strerror(error) + ")";
  if (!result.found_entry) return kNone;
  const auto code = geoip_city_writer::MaxMindCountryCode(result.entry);
  if (!code || !countries.IdOf(*code)) return kNone;
  return *code;
}

// An address inside a random network with data: from the start of the family's space in
// the tree, takes a random non-empty record at each node, then random bits below the leaf.
Address RandomAddressWithData(const MMDB_s &db, Family family, std::mt19937_64 &random) {
  const int bits = geoip_city_writer::AddressBits(family);
  std::uint64_t node = 0;
  if (family == Family::kIpv4 && db.metadata.ip_version == 6) {
    for (int i = 0; i < 96 && node < db.metadata.node_count; ++i) {
      MMDB_search_node_s search_node{};
      if (MMDB_read_node(&db, static_cast<std::uint32_t>(node), &search_node) != MMDB_SUCCESS)
        return 0;
      if (search_node.left_record_type != MMDB_RECORD_TYPE_SEARCH_NODE)
        return random() & 0xFFFFFFFFu;
      node = search_node.left_record;
    }
  }
  Address address = 0;
  for (int depth = 0; depth < bits; ++depth) {
    MMDB_search_node_s search_node{};
    if (MMDB_read_node(&db, static_cast<std::uint32_t>(node), &search_node) != MMDB_SUCCESS) break;
    const bool left_empty = search_node.left_record_type == MMDB_RECORD_TYPE_EMPTY;
    const bool right_empty = search_node.right_record_type == MMDB_RECORD_TYPE_EMPTY;
    int bit = static_cast<int>(random() & 1);
    if (left_empty != right_empty) bit = left_empty ? 1 : 0;
    address |= static_cast<Address>(bit) << (bits - 1 - depth);
    const std::uint8_t type =
        bit == 0 ? search_node.left_record_type : search_node.right_record_type;
    if (type != MMDB_RECORD_TYPE_SEARCH_NODE) {
      const int rest = bits - 1 - depth;
      if (rest > 0) {
        const Address low = (static_cast<Address>(random()) << 64) | random();
        address |= rest >= 128 ? low : low & ((Address{1} << rest) - 1);
      }
      break;
    }
    node = bit == 0 ? search_node.left_record : search_node.right_record;
  }
  return address;
}

int CheckRandom(Family family, std::size_t count, const char *input, const char *database) {
  MaxMindDb mmdb;
  const int status = MMDB_open(input, MMDB_MODE_MMAP, &mmdb.db);
  if (status != MMDB_SUCCESS) {
    std::cerr << "geoip-city-check: libmaxminddb cannot open " << input << ": "
              << MMDB_strerror(status) << "\n";
    return 1;
  }
  mmdb.open = true;
  auto gi = OpenGeoIP(database);
  if (!gi) return 1;
  const geoip_city_writer::CountryTable countries;
  std::mt19937_64 random(20240601);
  Tally tally;
  std::size_t with_data = 0;
  while (tally.checked < count) {
    Address address = 0;
    if (tally.checked % 2 == 0) {
      address = (static_cast<Address>(random()) << 64) | random();
      if (family == Family::kIpv4) address &= 0xFFFFFFFFu;
    } else {
      address = RandomAddressWithData(mmdb.db, family, random);
    }
    if (IsTeredo(address, family)) continue;
    const std::string wanted = MaxMindLookup(mmdb.db, address, family, countries);
    with_data += wanted != kNone ? 1 : 0;
    tally.Expect(address, family, wanted, Lookup(gi.get(), address, family), "libGeoIP");
  }
  std::cout << "geoip-city-check: " << with_data << " of the random addresses have a country in "
            << input << "\n";
  return Report(std::string(database) + " vs " + input + ", random addresses", tally);
}

// Says how the command is used; gives the exit status of a usage error.
int Usage() {
  std::cerr << "usage: geoip-city-check (--ipv4|--ipv6) DATABASE.dat INPUT [SAMPLE-SIZE]\n"
            << "       geoip-city-check (--ipv4|--ipv6) --boundaries DATABASE-A.dat DATABASE-B.dat "
               "INPUT...\n"
            << "       geoip-city-check (--ipv4|--ipv6) --random COUNT INPUT.mmdb DATABASE.dat\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || (args[0] != "--ipv4" && args[0] != "--ipv6")) return Usage();
  const Family family = args[0] == "--ipv4" ? Family::kIpv4 : Family::kIpv6;
  try {
    if (args[1] == "--boundaries") {
      if (args.size() < 5) return Usage();
      return CheckBoundaries(family, argv[3], argv[4],
                             std::vector<std::string>(args.begin() + 4, args.end()));
    }
    if (args[1] == "--random") {
      if (args.size() != 5) return Usage();
      return CheckRandom(family, std::strtoul(argv[3], nullptr, 10), argv[4], argv[5]);
    }
    if (args.size() > 4) return Usage();
    return CheckSample(family, argv[2], argv[3],
                       args.size() == 4 ? std::strtoul(argv[4], nullptr, 10) : 500);
  } catch (const geoip_city_writer::ConversionError &error) {
    std::cerr << "geoip-city-check: " << error.what() << "\n";
    return 1;
  }
}
