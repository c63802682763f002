#include "floor_analyze.h"

#include <GeoIP.h>
#include <GeoIPCity.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor_statements.h"

namespace bench {
namespace {

constexpr char kSource[] = "abnormal_login";
constexpr int kStatementBuffer = 1024;

// The country code of a public address, as the plugin's lookup gives it.
void LookUpCountry(const RootPaths &paths, bool v4, const char *ip, char *country) {
  country[0] = '\0';
  GeoIP *database = GeoIP_open(v4 ? paths.geoip_v4.c_str() : paths.geoip_v6.c_str(),
                               GEOIP_STANDARD | GEOIP_SILENCE);
  if (database == nullptr) {
    syslog(LOG_ERR, "%s:%d Fail to open geoip library", kSource, 64);
    return;
  }
  GeoIPRecord *record =
      v4 ? GeoIP_record_by_name(database, ip) : GeoIP_record_by_name_v6(database, ip);
  if (record == nullptr) {
    syslog(LOG_DEBUG, "%s:%d Fail to get geoip record of [%s]", kSource, 69, ip);
  } else {
    if (record->country_code != nullptr) {
      std::snprintf(country, 8, "%s", record->country_code);
    }
    GeoIPRecord_delete(record);
  }
  GeoIP_delete(database);
}

// The file step with the raw calls. The file is never opened at its path: a close of any
// descriptor of the file drops the POSIX locks the process holds on it, SQLite's among
// them, so an open and close here would let other processes write under a concurrent
// caller's lock. A regular file the caller may write gets its times set to now (one call
// per question: what it is, whether it may be written, the times); a missing one is made
// under a temporary name and linked into place.
bool TouchFile(const char *path) {
  struct stat info;
  if (stat(path, &info) == 0) {
    return S_ISREG(info.st_mode) && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0 &&
           utimensat(AT_FDCWD, path, nullptr, 0) == 0;
  }
  if (errno != ENOENT) return false;
  char temporary[kStatementBuffer];
  std::snprintf(temporary, sizeof temporary, "%s.touch-XXXXXX", path);
  const int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  const bool linked = link(temporary, path) == 0 || errno == EEXIST;
  unlink(temporary);
  return linked;
}

// Runs one statement text; copies the first column of the first row into `first` (when
// given) and tells whether there was a row. False on failure, with the plugin's line.
bool Run(sqlite3 *db, const char *sql, bool *has_row = nullptr, char *first = nullptr) {
  sqlite3_stmt *statement = nullptr;
  int status = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  bool row = false;
  if (status == SQLITE_OK) {
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!row && first != nullptr) {
        const unsigned char *text = sqlite3_column_text(statement, 0);
        std::snprintf(first, 64, "%s", text != nullptr ? reinterpret_cast<const char *>(text) : "");
      }
      row = true;
    }
  }
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) {
    syslog(LOG_ERR, "%s:%d Fail to execute database [%s]", kSource, 393, sql);
    return false;
  }
  if (has_row != nullptr) *has_row = row;
  return true;
}

// The recorder: refresh the source's row or add one.
void Record(sqlite3 *db, const LoginFields &event, const char *country) {
  char sql[kStatementBuffer];
  char id[64] = "";
  bool found = false;
  sqlite3_snprintf(sizeof sql, sql, kFindSource, event.uid.c_str(), event.ip.c_str(),
                   event.token.c_str());
  bool ok = Run(db, sql, &found, id);
  if (ok) {
    if (found && id[0] != '\0') {
      sqlite3_snprintf(sizeof sql, sql, kRefreshSource, event.unixtime.c_str(), id);
    } else {
      sqlite3_snprintf(sizeof sql, sql, kAddSource, event.uid.c_str(), event.ip.c_str(), country,
                       event.token.c_str(), event.unixtime.c_str());
    }
    ok = Run(db, sql);
  }
  if (!ok) syslog(LOG_ERR, "%s:%d Fail to set record to database.", kSource, 481);
}

// The rules after the first login; false when a conversion fails.
bool ApplyRules(sqlite3 *db, const LoginFields &event, const char *country, const char *first_login,
                bool *alerted) {
  char *end = nullptr;
  errno = 0;
  const unsigned long event_time = std::strtoul(event.unixtime.c_str(), &end, 10);
  if (end == event.unixtime.c_str() || errno == ERANGE) return false;
  errno = 0;
  const unsigned long first_time = std::strtoul(first_login, &end, 10);
  if (end == first_login || errno == ERANGE) return false;
  if (event_time - first_time <= 1209599) return true;
  if (event.is_relaypath == "YES") return true;
  char sql[kStatementBuffer];
  if (!event.token.empty()) {
    sqlite3_snprintf(sizeof sql, sql, kKnownSourceQuery, event.uid.c_str(), event.ip.c_str(),
                     event.uid.c_str(), event.token.c_str());
  } else if (country[0] != '\0') {
    sqlite3_snprintf(sizeof sql, sql, kKnownCountryQuery, event.uid.c_str(), country);
  } else {
    return true;
  }
  bool known = false;
  if (!Run(db, sql, &known)) return false;
  if (!known) *alerted = true;
  return true;
}

}  // namespace

bool IsPrivateV4(const in_addr &address) {
  const uint32_t host = ntohl(address.s_addr);
  return (host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8 ||
         (host >> 24) == 127 || (host >> 16) == 0xA9FE;
}

bool IsLinkLocalV6(const in6_addr &address) {
  return address.s6_addr[0] == 0xFE && (address.s6_addr[1] & 0xC0) == 0x80;
}

bool FloorAnalyze(const RootPaths &paths, const ConnectionSettings &settings,
                  const LoginFields &event, bool *alerted) {
  *alerted = false;
  const char *ip = event.ip.c_str();
  in_addr v4_address;
  in6_addr v6_address;
  const bool v4 = inet_pton(AF_INET, ip, &v4_address) == 1;
  if (!v4 && inet_pton(AF_INET6, ip, &v6_address) != 1) {
    char line[kStatementBuffer];
    // The event as the plugin renders it for this line (members in name order).
    std::snprintf(line, sizeof line,
                  "{\"ARGS\":{\"IP\":\"%s\",\"ISRELAYPATH\":\"%s\",\"PROTOCOL\":\"%s\","
                  "\"UID\":\"%s\",\"USER\":\"%s\",\"USERAGENT\":\"%s\"},\"HOST\":\"nas01\","
                  "\"TYPE\":\"login\",\"UNIXTIME\":\"%s\"}",
                  ip, event.is_relaypath.c_str(), event.protocol.c_str(), event.uid.c_str(),
                  event.user.c_str(), event.user_agent.c_str(), event.unixtime.c_str());
    syslog(LOG_ERR, "%s:%d Invalid event [%s]", kSource, 112, line);
    return false;
  }
  const bool local = v4 ? IsPrivateV4(v4_address) : IsLinkLocalV6(v6_address);
  char country[8] = "";
  if (!local) LookUpCountry(paths, v4, ip, country);
  if (local) return true;

  const char *directory = paths.data_directory.c_str();
  if (mkdir(directory, 0755) != 0 && errno != EEXIST) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    syslog(LOG_ERR, "%s:%d Fail to create [%s], errno=%m", kSource, 224, directory);
#pragma GCC diagnostic pop
    return false;
  }
  const char *file = paths.database.c_str();
  if (!TouchFile(file)) {
    syslog(LOG_ERR, "%s:%d Fail to touch [%s]", kSource, 229, file);
    return false;
  }
  sqlite3 *db = nullptr;
  bool connected =
      sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
  if (connected) {
    sqlite3_busy_timeout(db, 10000);
    connected = ApplyConnectionSettings(db, settings);
  }
  if (!connected) {
    sqlite3_close(db);
    syslog(LOG_ERR, "%s:%d Fail to connect database [%s]", kSource, 234, file);
    return false;
  }
  bool result = true;
  char version[64] = "";
  if (!Run(db, kSchemaVersionQuery, nullptr, version) ||
      std::strtol(version, nullptr, 10) != kSchemaVersion) {
    for (const char *statement : kPluginSchema) {
      if (!Run(db, statement)) {
        sqlite3_close(db);
        return false;
      }
    }
    if (!Run(db, kMarkSchemaCurrent)) {
      sqlite3_close(db);
      return false;
    }
  }
  char sql[kStatementBuffer];
  char first_login[64] = "";
  sqlite3_snprintf(sizeof sql, sql, kReadFirstLogin, event.uid.c_str());
  if (!Run(db, sql, nullptr, first_login)) {
    result = false;
  } else if (first_login[0] == '\0') {
    sqlite3_snprintf(sizeof sql, sql, kStoreFirstLogin, event.uid.c_str(), event.unixtime.c_str());
    result = Run(db, sql);
  } else {
    result = ApplyRules(db, event, country, first_login, alerted);
  }
  Record(db, event, country);
  sqlite3_close(db);
  return result;
}

}  // namespace bench
