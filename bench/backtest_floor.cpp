// The floor of the backtest: the decisions of the plugin over a stream of JSON Lines
// events done in the cheapest way, with no plugin code: JsonCpp for the lines (or, with
// --small-reader, a small reader of the floor's own: bench/floor_event_reader.h) and the
// alerts, inet_pton for the address checks, the GeoIP files opened once into memory, one
// SQLite connection with the plugin's settings, each statement prepared once with bound
// values, one transaction per 10,000 events.
//
//   backtest_floor [--small-reader] HISTORY GEOIP_V4 GEOIP_V6 INPUT
//                                     alerts on standard output, as login-replay prints them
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
#include "floor_event_reader.h"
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

bool Time(const std::string &text, uint64_t &time) {
  char *end = nullptr;
  errno = 0;
  time = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() && errno != ERANGE;
}

// The floor's statements, each prepared once.
struct Statements {
  explicit Statements(sqlite3 *db)
      : read_first(db, kReadFirstLogin),
        store_first(db, kStoreFirstLogin),
        known_source(db, kKnownSourceQuery),
        known_country(db, kKnownCountryQuery),
        find_source(db, kFindSource),
        refresh_source(db, kRefreshSource),
        add_source(db, kAddSource) {}
  Prepared read_first, store_first, known_source, known_country, find_source, refresh_source,
      add_source;
};

enum class Outcome { kSkipped, kRecorded, kAlert };

// The country of an address that passed its checks, from the file of its family.
std::string CountryOf(const std::string &ip, bool is_v4, GeoIP *v4, GeoIP *v6) {
  std::string country;
  if (GeoIP *database = is_v4 ? v4 : v6) {
    GeoIPRecord *record = is_v4 ? GeoIP_record_by_name(database, ip.c_str())
                                : GeoIP_record_by_name_v6(database, ip.c_str());
    if (record != nullptr && record->country_code != nullptr) country = record->country_code;
    if (record != nullptr) GeoIPRecord_delete(record);
  }
  return country;
}

// The plugin's decision on one event: the address checks, the first login, the rules,
// then the recorder. `country` is set for an event that is not skipped.
Outcome Decide(Statements &statements, const FloorEvent &event, GeoIP *v4, GeoIP *v6,
               std::string &country) {
  in_addr v4_address;
  in6_addr v6_address;
  const bool is_v4 = inet_pton(AF_INET, event.ip.c_str(), &v4_address) == 1;
  uint64_t event_time = 0;
  if ((!is_v4 && inet_pton(AF_INET6, event.ip.c_str(), &v6_address) != 1) ||
      !Time(event.unixtime, event_time)) {
    return Outcome::kSkipped;
  }
  if (is_v4 ? IsPrivateV4(v4_address) : IsLinkLocalV6(v6_address)) return Outcome::kSkipped;
  country = CountryOf(event.ip, is_v4, v4, v6);
  const std::string &uid = event.uid, &ip = event.ip, &token = event.token;
  bool alert = false;
  if (statements.read_first.Step(uid) == SQLITE_ROW && !statements.read_first.Text(0).empty()) {
    uint64_t first_time = 0;
    if (Time(statements.read_first.Text(0), first_time) &&
        event_time - first_time > kLearningWindowBound && event.relay != "YES") {
      if (!token.empty()) {
        alert = statements.known_source.Step(uid, ip, uid, token) == SQLITE_DONE;
      } else if (!country.empty()) {
        alert = statements.known_country.Step(uid, country) == SQLITE_DONE;
      }
    }
  } else {
    statements.store_first.Step(uid, event.unixtime);
  }
  if (statements.find_source.Step(uid, ip, token) == SQLITE_ROW) {
    statements.refresh_source.Step(event.unixtime, statements.find_source.Text(0));
  } else {
    statements.add_source.Step(uid, ip, country, token, event.unixtime);
  }
  return alert ? Outcome::kAlert : Outcome::kRecorded;
}

void WriteAlert(Json::StreamWriter &writer, const FloorEvent &event, const std::string &country) {
  Json::Value record(Json::objectValue);
  record["label"] = "AbnormalLogin";
  Json::Value &fields = record["args"] = Json::Value(Json::objectValue);
  fields["user"] = event.user;
  fields["uid"] = event.uid;
  fields["timestamp"] = event.unixtime;
  fields["ip"] = event.ip;
  if (!event.token.empty()) fields["token"] = event.token;
  if (!event.user_agent.empty()) fields["user_agent"] = event.user_agent;
  if (!event.protocol.empty()) fields["protocol"] = event.protocol;
  if (!country.empty()) fields["country_code"] = country;
  writer.write(record, &std::cout);
  std::cout << '\n';
}

struct StreamCounts {
  unsigned long events = 0;
  unsigned long alerts = 0;
};

// Decides every line of `input`, in transactions of kBatch events.
StreamCounts RunStream(std::FILE *input, sqlite3 *db, bool small_reader, GeoIP *v4, GeoIP *v6) {
  Statements statements(db);
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["allowComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  const std::unique_ptr<Json::StreamWriter> writer(compact.newStreamWriter());

  StreamCounts counts;
  FloorEvent event;
  std::string country;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  unsigned long in_batch = 0;
  Exec(db, "BEGIN IMMEDIATE;");
  while ((length = getline(&line, &capacity, input)) > 0) {
    ++counts.events;
    auto size = static_cast<size_t>(length);
    if (line[size - 1] == '\n') --size;
    const bool read = small_reader ? ReadWithSmallReader(line, size, event)
                                   : ReadWithJsonCpp(*reader, line, size, event);
    if (!read) continue;
    const Outcome outcome = Decide(statements, event, v4, v6, country);
    if (outcome == Outcome::kSkipped) continue;
    if (outcome == Outcome::kAlert) {
      WriteAlert(*writer, event, country);
      ++counts.alerts;
    }
    if (++in_batch == kBatch) {
      Exec(db, "COMMIT;");
      Exec(db, "BEGIN IMMEDIATE;");
      in_batch = 0;
    }
  }
  Exec(db, "COMMIT;");
  std::free(line);
  return counts;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  const bool small_reader = argc > 1 && std::strcmp(argv[1], "--small-reader") == 0;
  char **const args = argv + (small_reader ? 1 : 0);
  if (argc - (small_reader ? 1 : 0) != 5) {
    std::fprintf(stderr, "usage: %s [--small-reader] HISTORY GEOIP_V4 GEOIP_V6 INPUT\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  GeoIP *v4 = GeoIP_open(args[2], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  GeoIP *v6 = GeoIP_open(args[3], GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
  std::FILE *input = std::fopen(args[4], "r");
  sqlite3 *db = nullptr;
  if (input == nullptr || sqlite3_open_v2(args[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                          nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "backtest_floor: cannot open the input or the history\n");
    return 1;
  }
  sqlite3_busy_timeout(db, 10000);
  Exec(db, abnormal_login::kConnectionSettings);
  for (const char *statement : kPluginSchema) Exec(db, statement);
  Exec(db, kMarkSchemaCurrent);
  const StreamCounts counts = RunStream(input, db, small_reader, v4, v6);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "backtest_floor: %lu events in %.2f s, %lu alerts\n", counts.events, seconds,
               counts.alerts);
  std::fclose(input);
  sqlite3_close(db);
  if (v4 != nullptr) GeoIP_delete(v4);
  if (v6 != nullptr) GeoIP_delete(v6);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
