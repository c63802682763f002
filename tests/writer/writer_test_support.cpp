#include "writer_test_support.h"

#include <GeoIPCity.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "country_table.h"
#include "ip_address.h"

#ifndef MMDB_FIXTURE_DIR
#error "MMDB_FIXTURE_DIR must name the directory of the generated MaxMind DB fixtures"
#endif

namespace writer_test {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "geoip-writer-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string &name, const std::string &text) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::size_t TempDir::EntryCount() const {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                std::filesystem::directory_iterator()));
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

GeoIPHandle OpenDatabase(const std::string &path) {
  return GeoIPHandle(GeoIP_open(path.c_str(), GEOIP_STANDARD));
}

std::optional<std::string> RecordCountry(GeoIP *gi, const std::string &address) {
  const bool v6 = GeoIP_database_edition(gi) == GEOIP_CITY_EDITION_REV1_V6;
  GeoIPRecord *record =
      v6 ? GeoIP_record_by_name_v6(gi, address.c_str()) : GeoIP_record_by_name(gi, address.c_str());
  if (record == nullptr) return std::nullopt;
  std::string code = record->country_code != nullptr ? record->country_code : "(null)";
  GeoIPRecord_delete(record);
  return code;
}

std::string WriteDatabase(const TempDir &dir, const std::string &csv,
                          geoip_city_writer::Family family, bool allow_unknown_codes) {
  const std::string input = dir.Write("input.csv", csv);
  const std::string output =
      dir.File(family == geoip_city_writer::Family::kIpv4 ? "city.dat" : "cityv6.dat");
  geoip_city_writer::ConversionOptions options;
  options.family = family;
  options.allow_unknown_codes = allow_unknown_codes;
  geoip_city_writer::ConvertFiles({input}, output, options);
  return output;
}

CommandResult RunCommand(const std::string &command) {
  CommandResult result;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string MmdbFixture(const std::string &name) {
  return std::string(MMDB_FIXTURE_DIR) + "/" + name;
}

std::vector<std::string> RangesOf(const std::string &input, geoip_city_writer::Family family) {
  const auto table = geoip_city_writer::ReadRangeFiles({input}, family);
  std::vector<std::string> ranges;
  for (const auto &range : table.ranges) {
    ranges.push_back(geoip_city_writer::FormatAddress(range.first, family) + "-" +
                     geoip_city_writer::FormatAddress(range.last, family) + " " +
                     geoip_city_writer::CountryTable::CodeOf(range.country_id));
  }
  return ranges;
}

}  // namespace writer_test
