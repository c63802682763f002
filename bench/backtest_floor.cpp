// The floor of the backtest: the decisions of the plugin over a stream of JSON Lines
// events done in the cheapest way, with no plugin code: JsonCpp for the lines and the
// alerts, inet_pton for the address checks, the GeoIP files opened once into memory, one
// SQLite connection with the plugin's settings, each statement prepared once with bound
// values, one transaction per 10,000 events.
//
//   backtest_floor HISTORY GEOIP_V4 GEOIP_V6 INPUT     alerts on standard output, as
//                                                      login-replay prints them
#include <GeoIP.h>
#include <GeoIPCity.h>
#include <arpa/inet.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "floor_analyze.h"
#include "floor_statements.h"
#include "history_format/connection_settings.h"
#include "history_format/learning_window.h"

namespace bench {
namespace {

constexpr unsigned long kBatch = 10000;
constexpr uint64_t kLearningWindowBound = abnormal_login::kLearningWindowSeconds - 1;

// A template of the floor's statements, '%q' tokens made parameters, prepared once.
class Prepared {
 public:
  Prepared(sqlite3 *db, const char *format) {
    std::string sql;
    for (const char *p = format; *p != '\0'; ++p) {
      if (std::strncmp(p, "'%q'", 4) == 0) {
        sql += '?';
        p += 3;
      } else {
        sql += *p;
      }
    }
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "backtest_floor: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  ~Prepared() { sqlite3_finalize(statement_); }

  // Binds the texts and steps once; gives SQLITE_ROW, SQLITE_DONE or an error.
  template <typename... Texts>
  int Step(const Texts &...texts) {
    sqlite3_reset(statement_);
    int index = 0;
    (sqlite3_bind_text(statement_, ++index, texts.c_str(), -1, SQLITE_STATIC), ...);
    return sqlite3_step(statement_);
  }
  std::string Text(int column) const {
    const unsigned char *text = sqlite3_column_text(statement_, column);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "";
  }

 private:
  sqlite3_stmt *statement_ = nullptr;
};

void Exec(sqlite3 *db, const char *sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "backtest_floor: %s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
}

const Json::Value *Text(const Json::Value &object, const char *name) {
  const Json::Value *member = object.find(name, name + std::strlen(name));
  return member != nullptr && member->isString() ? member : nullptr;
}

std::string Optional(const Json::Value &args, const char *name) {
  const Json::Value *member = Text(args, name);
  return member != nullptr ? member->asString() : std::string();
}

bool Time(const std::string &text, uint64_t &time) {
  char *end = nullptr;
  errno = 0;
  time = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() && errno != ERANGE;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HISTORY GEOIP_V4 GEOIP_V6 INPUT\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  GeoIP *v4 = GeoIP_open(argv[2], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  GeoIP *v6 = GeoIP_open(argv[3], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  std::FILE *input = std::fopen(argv[4], "r");
  sqlite3 *db = nullptr;
  if (input == nullptr || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                          nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "backtest_floor: cannot open the input or the history\n");
    return 1;
  }
  sqlite3_busy_timeout(db, 10000);
  Exec(db, abnormal_login::kConnectionSettings);
  for (const char *statement : kPluginSchema) Exec(db, statement);
  Exec(db, kMarkSchemaCurrent);
  {
    Prepared read_first(db, kReadFirstLogin), store_first(db, kStoreFirstLogin),
        known_source(db, kKnownSourceQuery), known_country(db, kKnownCountryQuery),
        find_source(db, kFindSource), refresh_source(db, kRefreshSource),
        add_source(db, kAddSource);
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["allowComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(compact.newStreamWriter());

    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    unsigned long events = 0;
    unsigned long in_batch = 0;
    unsigned long alerts = 0;
    Exec(db, "BEGIN IMMEDIATE;");
    while ((length = getline(&line, &capacity, input)) > 0) {
      ++events;
      Json::Value event;
      if (!reader->parse(line, line + length, &event, nullptr) || !event.isObject()) continue;
      const Json::Value *args = event.find("ARGS", "ARGS" + 4);
      if (args == nullptr || !args->isObject()) continue;
      const Json::Value *unixtime = Text(event, "UNIXTIME");
      const Json::Value *user = Text(*args, "USER");
      const Json::Value *uid_member = Text(*args, "UID");
      const Json::Value *ip_member = Text(*args, "IP");
      if (unixtime == nullptr || user == nullptr || uid_member == nullptr || ip_member == nullptr) {
        continue;
      }
      const std::string uid = uid_member->asString();
      const std::string ip = ip_member->asString();
      const std::string timestamp = unixtime->asString();
      in_addr v4_address;
      in6_addr v6_address;
      const bool is_v4 = inet_pton(AF_INET, ip.c_str(), &v4_address) == 1;
      uint64_t event_time = 0;
      if ((!is_v4 && inet_pton(AF_INET6, ip.c_str(), &v6_address) != 1) ||
          !Time(timestamp, event_time)) {
        continue;
      }
      if (is_v4 ? IsPrivateV4(v4_address) : IsLinkLocalV6(v6_address)) continue;
      std::string country;
      if (GeoIP *database = is_v4 ? v4 : v6) {
        GeoIPRecord *record = is_v4 ? GeoIP_record_by_name(database, ip.c_str())
                                    : GeoIP_record_by_name_v6(database, ip.c_str());
        if (record != nullptr && record->country_code != nullptr) country = record->country_code;
        if (record != nullptr) GeoIPRecord_delete(record);
      }
      const std::string token = Optional(*args, "TOKEN");

      // First login, then the rules.
      bool alert = false;
      if (read_first.Step(uid) == SQLITE_ROW && !read_first.Text(0).empty()) {
        uint64_t first_time = 0;
        if (Time(read_first.Text(0), first_time) &&
            event_time - first_time > kLearningWindowBound &&
            Optional(*args, "ISRELAYPATH") != "YES") {
          if (!token.empty()) {
            alert = known_source.Step(uid, ip, uid, token) == SQLITE_DONE;
          } else if (!country.empty()) {
            alert = known_country.Step(uid, country) == SQLITE_DONE;
          }
        }
      } else {
        store_first.Step(uid, timestamp);
      }
      // The recorder.
      if (find_source.Step(uid, ip, token) == SQLITE_ROW) {
        refresh_source.Step(timestamp, find_source.Text(0));
      } else {
        add_source.Step(uid, ip, country, token, timestamp);
      }
      if (alert) {
        Json::Value record(Json::objectValue);
        record["label"] = "AbnormalLogin";
        Json::Value &fields = record["args"] = Json::Value(Json::objectValue);
        fields["user"] = user->asString();
        fields["uid"] = uid;
        fields["timestamp"] = timestamp;
        fields["ip"] = ip;
        if (!token.empty()) fields["token"] = token;
        const std::string agent = Optional(*args, "USERAGENT");
        const std::string protocol = Optional(*args, "PROTOCOL");
        if (!agent.empty()) fields["user_agent"] = agent;
        if (!protocol.empty()) fields["protocol"] = protocol;
        if (!country.empty()) fields["country_code"] = country;
        writer->write(record, &std::cout);
        std::cout << '\n';
        ++alerts;
      }
      if (++in_batch == kBatch) {
        Exec(db, "COMMIT;");
        Exec(db, "BEGIN IMMEDIATE;");
        in_batch = 0;
      }
    }
    Exec(db, "COMMIT;");
    std::free(line);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "backtest_floor: %lu events in %.2f s, %lu alerts\n", events, seconds,
                 alerts);
  }
  std::fclose(input);
  sqlite3_close(db);
  if (v4 != nullptr) GeoIP_delete(v4);
  if (v6 != nullptr) GeoIP_delete(v6);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
