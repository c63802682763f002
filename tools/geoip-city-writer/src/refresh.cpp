#include "refresh.h"

#include <maxminddb.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "atomic_file.h"
#include "conversion.h"
#include "conversion_error.h"
#include "database_file.h"
#include "maxmind_db_input.h"
#include "output_target.h"

#ifndef GEOIP_CITY_WRITER_VERSION
#define GEOIP_CITY_WRITER_VERSION "unknown"
#endif

namespace geoip_city_writer {

namespace {

constexpr const char *kBuiltMarker = " built ";
constexpr const char *kByMarker = " by geoip-city-refresh ";
constexpr std::size_t kTypeBytes = 40;
constexpr std::size_t kDateBytes = 10;  // YYYY-MM-DD

bool Exists(const std::string &path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

// What the input's metadata says, read before the conversion so that a file libmaxminddb
// cannot open is reported as such.
struct InputMetadata {
  std::string database_type;
  std::uint64_t build_epoch = 0;
};

InputMetadata ReadMetadata(const std::string &path) {
  if (!IsMaxMindDb(path)) {
    throw ConversionError(path +
                          ": not a MaxMind DB file (no metadata marker at its end: a truncated "
                          "or damaged download?)");
  }
  MMDB_s db{};
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) {
    std::string reason = MMDB_strerror(status);
    if (status == MMDB_IO_ERROR) reason += std::string(": ") + std::strerror(errno);
    throw ConversionError(path + ": libmaxminddb cannot open it: " + reason);
  }
  InputMetadata metadata;
  if (db.metadata.database_type != nullptr) metadata.database_type = db.metadata.database_type;
  metadata.build_epoch = db.metadata.build_epoch;
  MMDB_close(&db);
  return metadata;
}

// Refuses a database that is much smaller than the file it replaces.
void RequireSimilarSize(std::size_t new_bytes, const std::string &output, double min_ratio,
                        const std::string &input) {
  struct stat info {};
  if (min_ratio <= 0 || stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const double old_bytes = static_cast<double>(info.st_size);
  if (static_cast<double>(new_bytes) >= old_bytes * min_ratio) return;
  throw ConversionError(output + ": the new database from " + input + " would have " +
                        std::to_string(new_bytes) + " bytes, less than " +
                        std::to_string(static_cast<int>(min_ratio * 100 + 0.5)) +
                        "% of the current file's " + std::to_string(info.st_size) +
                        " (an incomplete download?); the current file stays");
}

// Writes and syncs both files before either is renamed into place, so that a full file
// system or a write error leaves both old files.
void ReplaceBoth(const DatabaseImage (&images)[2], const RefreshSettings &settings) {
  AtomicFile ipv4(settings.ipv4_output);
  AtomicFile ipv6(settings.ipv6_output);
  WriteDatabase(images[0], ipv4);
  WriteDatabase(images[1], ipv6);
  ipv4.Commit();
  try {
    ipv6.Commit();
  } catch (const ConversionError &error) {
    throw PartialRefreshError(error.Messages());
  }
}

}  // namespace

std::string ChooseRefreshInput(const RefreshSettings &settings) {
  if (Exists(settings.city_input)) return settings.city_input;
  if (Exists(settings.country_input)) return settings.country_input;
  throw ConversionError("no MaxMind DB input: neither " + settings.city_input + " nor " +
                        settings.country_input +
                        " exists (is geoipupdate installed and has it run?); the databases "
                        "stay as they are");
}

std::string RefreshInfoText(const std::string &database_type, std::uint64_t build_epoch) {
  std::string type;
  for (char c : database_type) {
    if (type.size() == kTypeBytes) break;
    type += c > ' ' && c < 0x7f ? c : '_';
  }
  if (type.empty()) type = "MaxMind-DB";
  char date[16] = "unknown";
  const std::time_t when = static_cast<std::time_t>(build_epoch);
  std::tm utc{};
  if (gmtime_r(&when, &utc) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return type + kBuiltMarker + date + kByMarker + GEOIP_CITY_WRITER_VERSION;
}

std::int64_t BuildTimeOfInfo(const std::string &info) {
  const std::size_t by = info.rfind(kByMarker);
  const std::size_t built_length = std::strlen(kBuiltMarker);
  if (by == std::string::npos || by < built_length + kDateBytes) return -1;
  const std::size_t date_at = by - kDateBytes;
  if (info.compare(date_at - built_length, built_length, kBuiltMarker) != 0) return -1;
  std::tm utc{};
  const std::string date = info.substr(date_at, kDateBytes);
  const char *end = strptime(date.c_str(), "%Y-%m-%d", &utc);
  if (end == nullptr || *end != '\0') return -1;
  return static_cast<std::int64_t>(timegm(&utc));
}

RefreshResult RefreshDatabases(const RefreshSettings &settings) {
  RefreshResult result;
  result.input = ChooseRefreshInput(settings);
  const InputMetadata metadata = ReadMetadata(result.input);
  result.info = RefreshInfoText(metadata.database_type, metadata.build_epoch);

  // The input is read once per edition; both images stand, and both sizes have passed,
  // before either file changes.
  DatabaseImage images[2];
  std::size_t sizes[2] = {0, 0};
  const Family families[2] = {Family::kIpv4, Family::kIpv6};
  const std::string *outputs[2] = {&settings.ipv4_output, &settings.ipv6_output};
  for (int i = 0; i < 2; ++i) {
    ConversionOptions options;
    options.family = families[i];
    options.allow_unknown_codes = true;  // the vendor's data holds codes libGeoIP lacks (XK)
    options.info = result.info;
    RefuseInputAsOutput({result.input}, ResolveOutputTarget(*outputs[i]));
    ConversionSummary summary;
    images[i] = BuildDatabase(ReadRangeFiles({result.input}, families[i]), options, summary);
    for (std::string &warning : summary.warnings) result.warnings.push_back(std::move(warning));
    sizes[i] = summary.file_bytes;
  }
  for (int i = 0; i < 2; ++i)
    RequireSimilarSize(sizes[i], *outputs[i], settings.min_size_ratio, result.input);
  ReplaceBoth(images, settings);
  result.ipv4_bytes = sizes[0];
  result.ipv6_bytes = sizes[1];
  return result;
}

}  // namespace geoip_city_writer
