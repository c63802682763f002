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
#include "legacy_country_input.h"
#include "maxmind_db_input.h"
#include "output_target.h"
#include "refresh_record.h"
#include "refresh_status.h"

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

// Notes the files written in the record, when there is one. Gives the reason it could not,
// or nothing.
std::optional<std::string> Record(const RefreshSettings &settings,
                                  const std::vector<std::string> &written) {
  if (settings.record_path.empty()) return std::nullopt;
  try {
    UpdateRefreshRecord(settings.record_path, written);
  } catch (const ConversionError &error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// Writes and syncs both files before either is renamed into place, so that a full file
// system or a write error leaves both old files; then records them. Gives the record's
// failure, or nothing.
std::optional<std::string> ReplaceBoth(const DatabaseImage (&images)[2],
                                       const RefreshSettings &settings) {
  AtomicFile ipv4(settings.ipv4_output);
  AtomicFile ipv6(settings.ipv6_output);
  WriteDatabase(images[0], ipv4);
  WriteDatabase(images[1], ipv6);
  ipv4.Commit();
  try {
    ipv6.Commit();
  } catch (const ConversionError &error) {
    Record(settings, {ipv4.TargetPath()});
    throw PartialRefreshError(error.Messages());
  }
  return Record(settings, {ipv4.TargetPath(), ipv6.TargetPath()});
}

std::string DateText(std::int64_t when) {
  char date[16] = "unknown";
  const std::time_t time = static_cast<std::time_t>(when);
  std::tm utc{};
  if (when >= 0 && gmtime_r(&time, &utc) != nullptr)
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return date;
}

// The legacy input's date: the one its info text names, else the file's modification time.
std::int64_t LegacyInputDate(const std::string &path) {
  const LegacyDatabaseInfo info = ReadLegacyInfo(path);
  if (info.dated >= 0) return info.dated;
  struct stat file {};
  return stat(path.c_str(), &file) == 0 ? static_cast<std::int64_t>(file.st_mtime) : -1;
}

// Whether libGeoIP reads the database at `output` and it was written from legacy data.
bool WrittenFromLegacy(const std::string &output, Family family) {
  const DatabaseStatus status = ReadDatabaseStatus(output, family);
  return status.problem.empty() &&
         status.info.rfind(std::string(kLegacyCountryType) + kBuiltMarker, 0) == 0;
}

// Whether the legacy data may replace the database at `output`: there is none, or it was
// written from legacy data too, or it is the refresh's own file and libGeoIP cannot read it
// (a damaged file of its own is repaired; anything else is left as it is).
bool LegacyMayReplace(const std::string &output, Family family,
                      const std::vector<RecordedFile> &record) {
  struct stat file {};
  if (lstat(output.c_str(), &file) != 0 && errno == ENOENT) return true;
  if (ReadDatabaseStatus(output, family).problem.empty()) return WrittenFromLegacy(output, family);
  return IsRecordedFile(output, record);
}

// What a refresh without any input says: the files it looked for, and what to install.
std::string NoInputNote(const RefreshSettings &settings) {
  std::string looked_for;
  for (const std::string *path : {&settings.city_input, &settings.country_input,
                                  &settings.legacy_ipv4_input, &settings.legacy_ipv6_input}) {
    if (path->empty()) continue;
    looked_for += (looked_for.empty() ? "" : ", ") + *path;
  }
  return "no input: none of " + looked_for +
         " exists; install geoip-database (Debian's country data) or geoipupdate (current "
         "data, with a free MaxMind account); " +
         settings.ipv4_output + " and " + settings.ipv6_output + " stay as they are";
}

// Raises ConversionError unless both files of the legacy pair are there, each of its
// edition.
void RequireLegacyPair(const RefreshInput &input) {
  const std::string *paths[2] = {&input.ipv4, &input.ipv6};
  const int editions[2] = {kLegacyCountryEdition, kLegacyCountryEditionV6};
  for (int i = 0; i < 2; ++i) {
    const std::string &path = *paths[i];
    const std::string &other = *paths[1 - i];
    if (!Exists(path)) {
      throw ConversionError((path.empty() ? std::string("the other legacy file") : path) +
                            ": missing, while " + other +
                            " is there: the legacy Country data comes as a pair, one file per "
                            "edition (Debian's geoip-database ships both; reinstall it)");
    }
    if (LegacyEditionOf(path) != editions[i]) {
      throw ConversionError(path + ": not a legacy GeoIP Country database of the " +
                            (i == 0 ? "IPv4 edition (GeoIP.dat)" : "IPv6 edition (GeoIPv6.dat)"));
    }
  }
}

}  // namespace

std::string RefreshInput::Describe() const { return ipv4 == ipv6 ? ipv4 : ipv4 + " and " + ipv6; }

std::optional<RefreshInput> ChooseRefreshInput(const RefreshSettings &settings) {
  using Kind = RefreshInput::Kind;
  if (Exists(settings.city_input))
    return RefreshInput{Kind::kMaxMindDb, settings.city_input, settings.city_input};
  if (Exists(settings.country_input))
    return RefreshInput{Kind::kMaxMindDb, settings.country_input, settings.country_input};
  if (Exists(settings.legacy_ipv4_input) || Exists(settings.legacy_ipv6_input)) {
    return RefreshInput{Kind::kLegacyCountry, settings.legacy_ipv4_input,
                        settings.legacy_ipv6_input};
  }
  return std::nullopt;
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
  const std::optional<RefreshInput> input = ChooseRefreshInput(settings);
  const std::string outputs_text = settings.ipv4_output + " and " + settings.ipv6_output;
  if (!input) {
    result.outcome = RefreshOutcome::kNoInput;
    result.note = NoInputNote(settings);
    return result;
  }
  result.input = input->Describe();
  if (input->kind == RefreshInput::Kind::kMaxMindDb) {
    const InputMetadata metadata = ReadMetadata(input->ipv4);
    result.info = RefreshInfoText(metadata.database_type, metadata.build_epoch);
    result.built = static_cast<std::int64_t>(metadata.build_epoch);
  } else {
    RequireLegacyPair(*input);
    result.built = LegacyInputDate(input->ipv4);
    result.info = RefreshInfoText(kLegacyCountryType,
                                  static_cast<std::uint64_t>(result.built < 0 ? 0 : result.built));
    const std::vector<RecordedFile> record = settings.record_path.empty()
                                                 ? std::vector<RecordedFile>{}
                                                 : ReadRefreshRecord(settings.record_path);
    if (!LegacyMayReplace(settings.ipv4_output, Family::kIpv4, record) ||
        !LegacyMayReplace(settings.ipv6_output, Family::kIpv6, record)) {
      result.outcome = RefreshOutcome::kKept;
      result.note = "kept " + outputs_text + ": the legacy Country data of " + result.input +
                    " (dated " + DateText(result.built) +
                    ") replaces only databases written from it, and these were not (an "
                    "administrator's files, or written from a MaxMind DB file that has gone)";
      return result;
    }
  }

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
    const std::string &from = i == 0 ? input->ipv4 : input->ipv6;
    RefuseInputAsOutput({from}, ResolveOutputTarget(*outputs[i]));
    ConversionSummary summary;
    images[i] = BuildDatabase(ReadRangeFiles({from}, families[i]), options, summary);
    for (std::string &warning : summary.warnings) result.warnings.push_back(std::move(warning));
    sizes[i] = summary.file_bytes;
  }
  // The size floor guards against a truncated file of the same source; the first MaxMind DB
  // file after Debian's legacy data is another source, whose size says nothing of it.
  for (int i = 0; i < 2; ++i) {
    if (input->kind == RefreshInput::Kind::kMaxMindDb &&
        WrittenFromLegacy(*outputs[i], families[i]))
      continue;
    RequireSimilarSize(sizes[i], *outputs[i], settings.min_size_ratio,
                       i == 0 ? input->ipv4 : input->ipv6);
  }
  if (const auto failure = ReplaceBoth(images, settings)) {
    result.warnings.push_back(*failure +
                              "; the databases are in place, but a purge of the package "
                              "will not remove them");
  }
  result.ipv4_bytes = sizes[0];
  result.ipv6_bytes = sizes[1];
  return result;
}

}  // namespace geoip_city_writer
