#include "refresh_status.h"

#include <GeoIP.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "refresh.h"

namespace geoip_city_writer {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct GeoIPCloser {
  void operator()(GeoIP *gi) const { GeoIP_delete(gi); }
};
struct TextFreer {
  void operator()(char *text) const { std::free(text); }
};

// The time as YYYY-MM-DDTHH:MM:SSZ, or only its date.
std::string UtcText(std::int64_t when, bool date_only) {
  const std::time_t time = static_cast<std::time_t>(when);
  std::tm utc{};
  char text[32] = "?";
  if (gmtime_r(&time, &utc) != nullptr)
    std::strftime(text, sizeof text, date_only ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string DaysText(std::int64_t seconds) {
  const std::int64_t days = seconds < 0 ? 0 : seconds / kSecondsPerDay;
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace

DatabaseStatus ReadDatabaseStatus(const std::string &path, Family family) {
  DatabaseStatus status;
  status.path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    status.problem = std::strerror(errno);
    return status;
  }
  status.written = static_cast<std::int64_t>(info.st_mtime);
  if (!S_ISREG(info.st_mode)) {
    status.problem = "not a regular file";
    return status;
  }
  const std::unique_ptr<GeoIP, GeoIPCloser> gi(
      GeoIP_open(path.c_str(), GEOIP_STANDARD | GEOIP_SILENCE));
  if (!gi) {
    status.problem = "libGeoIP cannot open it";
    return status;
  }
  const int wanted = family == Family::kIpv4 ? GEOIP_CITY_EDITION_REV1 : GEOIP_CITY_EDITION_REV1_V6;
  if (GeoIP_database_edition(gi.get()) != wanted) {
    status.problem = std::string("not the ") + (family == Family::kIpv4 ? "IPv4" : "IPv6") +
                     " City edition (edition " + std::to_string(GeoIP_database_edition(gi.get())) +
                     ")";
    return status;
  }
  const std::unique_ptr<char, TextFreer> text(GeoIP_database_info(gi.get()));
  if (text) status.info = text.get();
  status.built = BuildTimeOfInfo(status.info);
  return status;
}

StatusReport DescribeStatus(const std::vector<DatabaseStatus> &statuses, std::int64_t now,
                            std::int64_t max_age_days) {
  StatusReport report;
  for (const DatabaseStatus &status : statuses) {
    if (!status.problem.empty()) {
      report.lines.push_back(status.path + ": " + status.problem);
      report.warnings.push_back(status.path + ": " + status.problem +
                                "; the plugin logs \"Fail to open geoip library\" and judges "
                                "logins without a country");
      continue;
    }
    std::string line = status.path + ": written " + UtcText(status.written, false) + " (" +
                       DaysText(now - status.written) + " ago)";
    std::int64_t age = now - status.written;
    if (status.built >= 0) {
      age = now - status.built;
      line += ", data built " + UtcText(status.built, true) + " (" + DaysText(age) + " old)";
    }
    line += ", info \"" + status.info + "\"";
    report.lines.push_back(line);
    if (age > max_age_days * kSecondsPerDay) {
      const bool legacy = status.info.rfind(std::string(kLegacyCountryType) + " ", 0) == 0;
      report.warnings.push_back(
          status.path + ": " + (status.built >= 0 ? "its data is " : "the file is ") +
          DaysText(age) + " old, older than " + DaysText(max_age_days * kSecondsPerDay) +
          (legacy ? ": it comes from Debian's legacy Country data, which is no longer "
                    "updated; for current data set up geoipupdate with a free MaxMind "
                    "account (see geoip-city-refresh --help)"
                  : ": check that geoipupdate keeps /var/lib/GeoIP current and that "
                    "abnormal-login-geoip-refresh.timer runs"));
    }
  }
  return report;
}

}  // namespace geoip_city_writer
