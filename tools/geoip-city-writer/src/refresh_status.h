// What `geoip-city-refresh status` reports: for each of the plugin's City databases, whether
// libGeoIP opens it as the edition the plugin asks for, when it was written, and how old its
// data is, with a warning past a maximum age.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ip_address.h"

namespace geoip_city_writer {

struct DatabaseStatus {
  std::string path;
  std::string problem;        // empty when libGeoIP opens the file as the expected edition
  std::int64_t written = -1;  // the file's modification time (Unix seconds), -1 if unknown
  std::string info;           // GeoIP_database_info's text
  std::int64_t built = -1;    // the data's build time from a refresh's info text, else -1
};

// Takes a database path and the edition the plugin opens it as. Opens it the plugin's way
// (GeoIP_open with GEOIP_STANDARD); gives what it found; raises nothing.
DatabaseStatus ReadDatabaseStatus(const std::string &path, Family family);

struct StatusReport {
  std::vector<std::string> lines;     // one per database
  std::vector<std::string> warnings;  // a missing or unreadable file, or data too old
};

// Takes the statuses, the time now and the maximum age in days. The age of a database is
// that of its data (its build date) when the info text names it, else that of the file.
// Gives one line per database and a warning for each problem and each database older than
// max_age_days.
StatusReport DescribeStatus(const std::vector<DatabaseStatus> &statuses, std::int64_t now,
                            std::int64_t max_age_days);

}  // namespace geoip_city_writer
