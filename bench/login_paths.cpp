#include "login_paths.h"

#include <algorithm>

namespace bench {
namespace {

// Addresses inside the benchmark's GeoIP ranges, so that every lookup finds a record and
// no path logs a missing one. Row addresses come from 192.0.2.0/24 and 198.51.100.0/24;
// new sources from 203.0.113.0/24 and 8.8.8.0/24, which no row of the history uses.
std::string RowAddress(uint64_t n) {
  const uint64_t host = n % 512;
  return (host < 256 ? "192.0.2." : "198.51.100.") + std::to_string(host % 256);
}

std::string NewSourceAddress(uint64_t n) {
  const uint64_t host = n % 512;
  return (host < 256 ? "203.0.113." : "8.8.8.") + std::to_string(host % 256);
}

// A time of its own per event, so that a refreshed row always changes and its commit
// syncs, as a real stream's logins do; consecutive events one second apart.
void Common(uint64_t sequence, LoginFields &fields) {
  fields.unixtime = std::to_string(kEventTime + sequence);
  fields.user_agent = "Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/123.0";
  fields.protocol = "HTTPS";
  fields.is_relaypath = "NO";
}

}  // namespace

const char *PathName(LoginPath path) {
  switch (path) {
    case LoginPath::kFirstLogin: return "first_login";
    case LoginPath::kKnownSource: return "known_source";
    case LoginPath::kNewSourceAlert: return "new_source_alert";
    case LoginPath::kLocalAddress: return "local_address";
    case LoginPath::kRejected: return "rejected";
  }
  return "?";
}

bool ReachesHistory(LoginPath path) {
  return path == LoginPath::kFirstLogin || path == LoginPath::kKnownSource ||
         path == LoginPath::kNewSourceAlert;
}

std::string HistoryUid(uint64_t row) { return std::to_string(1000 + row % kHistoryUsers); }
std::string HistoryIp(uint64_t row) { return RowAddress(row / kHistoryUsers); }
std::string HistoryToken(uint64_t row) { return "tk-" + std::to_string(row); }

void MakeLoginFields(LoginPath path, uint64_t sequence, uint64_t rows, LoginFields &fields) {
  Common(sequence, fields);
  fields.token.clear();
  switch (path) {
    case LoginPath::kFirstLogin: {
      // Users far above the history's, one new user per event.
      const uint64_t user = 100000000 + sequence;
      fields.uid = std::to_string(user);
      fields.user = "new" + fields.uid;
      fields.ip = RowAddress(sequence);
      fields.token = "tk-new-" + fields.uid;
      return;
    }
    case LoginPath::kKnownSource: {
      // One of the first rows on record (one per user), the same address and token.
      const uint64_t row =
          sequence % std::max<uint64_t>(std::min<uint64_t>(rows, kHistoryUsers), 1);
      fields.uid = HistoryUid(row);
      fields.user = "user" + fields.uid;
      fields.ip = HistoryIp(row);
      fields.token = HistoryToken(row);
      return;
    }
    case LoginPath::kNewSourceAlert: {
      // Users in turn; each (user, address) pair and each token occurs once.
      fields.uid = std::to_string(1000 + sequence % kHistoryUsers);
      fields.user = "user" + fields.uid;
      fields.ip = NewSourceAddress(sequence / kHistoryUsers);
      fields.token = "tk-alert-" + std::to_string(sequence);
      return;
    }
    case LoginPath::kLocalAddress:
      fields.uid = "1000";
      fields.user = "user1000";
      fields.ip = "192.168.10.21";
      fields.token = "tk-local";
      return;
    case LoginPath::kRejected:
      fields.uid = "1000";
      fields.user = "user1000";
      fields.ip = "not-an-address";
      return;
  }
}

std::string HeavyUserIp(uint64_t row) {
  const uint64_t host = row % 64;
  return (host < 32 ? "192.0.2." : "198.51.100.") + std::to_string(100 + host % 32);
}
std::string HeavyUserCountry(uint64_t row) { return row % 64 < 32 ? "DE" : "FR"; }
std::string HeavyUserToken(uint64_t row) { return "hv-" + std::to_string(row); }

const char *HeavyPathName(HeavyPath path) {
  switch (path) {
    case HeavyPath::kNewSourceAlert: return "heavy_new_source_alert";
    case HeavyPath::kKnownToken: return "heavy_known_token";
    case HeavyPath::kTokenlessNewCountry: return "heavy_tokenless_new_country";
    case HeavyPath::kSameSource: return "heavy_same_source";
  }
  return "?";
}

bool HeavyPathAlerts(HeavyPath path) {
  return path == HeavyPath::kNewSourceAlert || path == HeavyPath::kTokenlessNewCountry;
}

void MakeHeavyUserFields(HeavyPath path, uint64_t sequence, uint64_t user_rows,
                         LoginFields &fields) {
  Common(sequence, fields);
  fields.uid = kHeavyUid;
  fields.user = "service";
  const uint64_t row = sequence % std::max<uint64_t>(user_rows, 1);
  switch (path) {
    case HeavyPath::kNewSourceAlert:  // JP, never on record
      fields.ip = "203.0.113." + std::to_string(sequence % 128);
      fields.token = "hv-new-" + std::to_string(sequence);
      return;
    case HeavyPath::kKnownToken:
      fields.ip = "203.0.113.200";
      fields.token = HeavyUserToken(row);
      return;
    case HeavyPath::kTokenlessNewCountry:  // US, never on record
      fields.ip = "8.8.8." + std::to_string(sequence % 256);
      fields.token.clear();
      return;
    case HeavyPath::kSameSource:
      fields.ip = HeavyUserIp(row);
      fields.token = HeavyUserToken(row);
      return;
  }
}

}  // namespace bench
