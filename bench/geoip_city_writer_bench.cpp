// Speed and memory of geoip-city-writer's conversion (read CSV, lay out ranges, build the
// tree, write the file atomically) on data sets of the full GeoLite2 country size.
//
// Synthetic sets (fixed seed): 350,000 IPv4 ranges with random, unaligned boundaries, and
// 255,000 IPv6 ranges with random boundaries on a /40 grid inside 2000::/3 (finer random
// IPv6 boundaries would need more than the 2^24 tree nodes the format allows); ~250
// countries, some adjacent ranges, gaps between others.
// Real data: set GEOLITE2_COUNTRY_DIR to a directory holding geolite2-country-ipv4.csv and
// geolite2-country-ipv6.csv (see tools/geoip-city-writer/fetch-geolite2-country.sh), and
// GEOLITE2_MMDB_DIR to one holding any of geolite2-country-ipv4.mmdb,
// geolite2-country-ipv6.mmdb, GeoLite2-Country.mmdb and GeoLite2-City.mmdb.
//
// Figures: wall time per conversion, and counters
//   peak_heap_MB  the largest heap in use during one conversion, minus what was in use before
//   maxrss_MB     the process's resident high-water mark so far (getrusage)
//   nodes, file_MB
#include <GeoIP.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "ip_address.h"

// Heap accounting: every allocation carries its size in a 16-byte header (keeping the
// default 16-byte alignment), so the benchmark can report the peak heap of a conversion.
namespace {
std::atomic<std::size_t> g_heap_in_use{0};
std::atomic<std::size_t> g_heap_peak{0};
constexpr std::size_t kHeader = 16;

void *CountedAlloc(std::size_t size) {
  void *block = std::malloc(size + kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t *>(block) = size;
  const std::size_t now = g_heap_in_use.fetch_add(size) + size;
  std::size_t peak = g_heap_peak.load();
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char *>(block) + kHeader;
}

void CountedFree(void *pointer) noexcept {
  if (pointer == nullptr) return;
  void *block = static_cast<char *>(pointer) - kHeader;
  g_heap_in_use.fetch_sub(*static_cast<std::size_t *>(block));
  std::free(block);
}
}  // namespace

void *operator new(std::size_t size) { return CountedAlloc(size); }
void *operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void *pointer) noexcept { CountedFree(pointer); }
void operator delete[](void *pointer) noexcept { CountedFree(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { CountedFree(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { CountedFree(pointer); }

namespace {

using geoip_city_writer::Address;
using geoip_city_writer::Family;

// A scratch directory for the data sets and outputs, removed at exit.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "geoip-writer-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

Scratch &ScratchDirectory() {
  static Scratch instance;
  return instance;
}

std::vector<std::string> CountryCodes() {
  std::vector<std::string> codes;
  for (unsigned id = 1; id < GeoIP_num_countries(); ++id) {
    if (GeoIP_id_by_code(GeoIP_country_code[id]) == static_cast<int>(id))
      codes.emplace_back(GeoIP_country_code[id]);
  }
  return codes;
}

// Writes `count` disjoint ranges whose boundaries are random multiples of 2^grid_shift
// below 2^space_bits (offset by `base`); gives the file's path.
std::string SyntheticCsv(const std::string &name, Family family, std::size_t count, int space_bits,
                         int grid_shift, Address base) {
  const auto path = (ScratchDirectory().path / name).string();
  std::mt19937_64 random(0x5eed + count);
  const int free_bits = space_bits - grid_shift;
  const auto draw = [&]() {
    Address value = random();
    if (free_bits > 64) value = (value << 64) | random();
    if (free_bits < 128) value &= (Address{1} << free_bits) - 1;
    return base + (value << grid_shift);
  };
  std::vector<Address> cuts;
  cuts.reserve(2 * count + 2 * count / 10);
  while (cuts.size() < 2 * count + count / 10) cuts.push_back(draw());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  const auto codes = CountryCodes();
  std::uniform_int_distribution<std::size_t> pick(0, codes.size() - 1);
  std::uniform_int_distribution<int> shape(0, 4);
  std::ofstream out(path);
  std::size_t written = 0;
  std::size_t i = 0;
  while (written < count && i + 1 < cuts.size()) {
    // Every fifth range ends right where the next begins; the others leave a gap.
    const bool adjacent = shape(random) == 0;
    const Address first = cuts[i];
    const Address last = cuts[i + 1] - 1;
    out << geoip_city_writer::FormatAddress(first, family) << ','
        << geoip_city_writer::FormatAddress(last, family) << ',' << codes[pick(random)] << '\n';
    ++written;
    i += adjacent ? 1 : 2;
  }
  return path;
}

const std::string &SyntheticIpv4() {
  static const std::string path =
      SyntheticCsv("synthetic-ipv4.csv", Family::kIpv4, 350000, 32, 0, 0);
  return path;
}

const std::string &SyntheticIpv6() {
  // 2000::/3, boundaries on a /40 grid: 37 free bits above bit 88.
  static const std::string path =
      SyntheticCsv("synthetic-ipv6.csv", Family::kIpv6, 255000, 125, 88, Address{0x2000} << 112);
  return path;
}

double MaxRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Convert(benchmark::State &state, const std::string &input, Family family) {
  const auto output = (ScratchDirectory().path / "out.dat").string();
  geoip_city_writer::ConversionOptions options;
  options.family = family;
  options.allow_unknown_codes = true;  // the real data holds XK, which libGeoIP lacks
  geoip_city_writer::ConversionSummary summary;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_heap_in_use.load();
    g_heap_peak.store(before);
    try {
      summary = geoip_city_writer::ConvertFiles({input}, output, options);
    } catch (const geoip_city_writer::ConversionError &error) {
      state.SkipWithError(error.what());
      return;
    }
    peak = std::max(peak, g_heap_peak.load() - before);
  }
  state.counters["ranges"] = static_cast<double>(summary.ranges);
  state.counters["nodes"] = static_cast<double>(summary.nodes);
  state.counters["file_MB"] = static_cast<double>(summary.file_bytes) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["maxrss_MB"] = MaxRssMb();
}

void BM_ConvertSyntheticIpv4(benchmark::State &state) {
  Convert(state, SyntheticIpv4(), Family::kIpv4);
}
void BM_ConvertSyntheticIpv6(benchmark::State &state) {
  Convert(state, SyntheticIpv6(), Family::kIpv6);
}

BENCHMARK(BM_ConvertSyntheticIpv4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertSyntheticIpv6)->Unit(benchmark::kMillisecond)->UseRealTime();

void RegisterRealData() {
  const char *dir = std::getenv("GEOLITE2_COUNTRY_DIR");
  if (dir == nullptr) return;
  const std::string v4 = std::string(dir) + "/geolite2-country-ipv4.csv";
  const std::string v6 = std::string(dir) + "/geolite2-country-ipv6.csv";
  benchmark::RegisterBenchmark("BM_ConvertGeoLite2Ipv4",
                               [v4](benchmark::State &s) { Convert(s, v4, Family::kIpv4); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_ConvertGeoLite2Ipv6",
                               [v6](benchmark::State &s) { Convert(s, v6, Family::kIpv6); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// MaxMind DB files found in GEOLITE2_MMDB_DIR, each converted for the editions it can give.
void RegisterMaxMindDbData() {
  const char *dir = std::getenv("GEOLITE2_MMDB_DIR");
  if (dir == nullptr) return;
  struct File {
    const char *name;
    bool ipv6;  // an IPv6 tree also gives the IPv6 edition
  };
  for (const File file :
       {File{"geolite2-country-ipv4.mmdb", false}, File{"geolite2-country-ipv6.mmdb", true},
        File{"GeoLite2-Country.mmdb", true}, File{"GeoLite2-City.mmdb", true}}) {
    const std::string path = std::string(dir) + "/" + file.name;
    if (!std::filesystem::exists(path)) continue;
    for (const Family family : {Family::kIpv4, Family::kIpv6}) {
      if (family == Family::kIpv6 && !file.ipv6) continue;
      if (family == Family::kIpv4 && std::string(file.name) == "geolite2-country-ipv6.mmdb")
        continue;
      const std::string name = std::string("BM_ConvertMaxMindDb/") + file.name +
                               (family == Family::kIpv4 ? "/ipv4" : "/ipv6");
      benchmark::RegisterBenchmark(
          name.c_str(), [path, family](benchmark::State &s) { Convert(s, path, family); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  RegisterRealData();
  RegisterMaxMindDbData();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Generate the data sets before timing starts.
  SyntheticIpv4();
  SyntheticIpv6();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
