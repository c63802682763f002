// The login events of the benchmarks: one generator per main path of Analyze, shared by
// the plugin's benchmarks and the floor's, so that both see exactly the same events.
#pragma once

#include <cstdint>
#include <string>

#include "login_event.h"

namespace bench {

enum class LoginPath {
  kFirstLogin,      // a user the history has never seen: first_login and login are written
  kKnownSource,     // a user past the learning window, from an address and token on record
  kNewSourceAlert,  // a user past the learning window, from a new address and token: alert
  kLocalAddress,    // a private address: the call ends before anything on disk is touched
  kRejected,        // an address that is no address: the event is logged and refused
};

inline constexpr LoginPath kAllPaths[] = {LoginPath::kFirstLogin, LoginPath::kKnownSource,
                                          LoginPath::kNewSourceAlert, LoginPath::kLocalAddress,
                                          LoginPath::kRejected};

const char *PathName(LoginPath path);
// True for the paths that reach the history file.
bool ReachesHistory(LoginPath path);

// The event fields as the host sends them; empty optional fields are left out of the JSON.
using LoginFields = plugin_host::LoginEventFields;

// The warm history every benchmark starts from: `users` users, all with a first login
// 30 days before the benchmark's events, and `rows` rows in table login, row j belonging
// to user j % users (so a user's rows lie spread over the file, as a real history's do).
inline constexpr int kHistoryUsers = 10000;
inline constexpr uint64_t kFirstLoginTime = 1700000000;
inline constexpr uint64_t kEventTime = kFirstLoginTime + 30 * 86400;

// Row j of the warm history: its user id, address and token.
std::string HistoryUid(uint64_t row);
std::string HistoryIp(uint64_t row);
std::string HistoryToken(uint64_t row);

// The heavy user: one user with many rows of its own among the warm history's, as a
// service account or a user whose token changes per session has after months or years.
// Its row j: one of 64 addresses (32 in DE, 32 in FR) and a token of its own.
inline constexpr char kHeavyUid[] = "999";
std::string HeavyUserIp(uint64_t row);
std::string HeavyUserCountry(uint64_t row);
std::string HeavyUserToken(uint64_t row);

// The paths of the heavy user's events, each a lookup among its rows.
enum class HeavyPath {
  kNewSourceAlert,       // a new address and token: the known-source query finds nothing
  kKnownToken,           // a new address with a token on record: found by token, row added
  kTokenlessNewCountry,  // no token, from a country none of its rows has: alert
  kSameSource,           // an address and token on record: the row is refreshed
};
inline constexpr HeavyPath kAllHeavyPaths[] = {HeavyPath::kNewSourceAlert, HeavyPath::kKnownToken,
                                               HeavyPath::kTokenlessNewCountry,
                                               HeavyPath::kSameSource};
const char *HeavyPathName(HeavyPath path);
bool HeavyPathAlerts(HeavyPath path);

// Event number `sequence` of the heavy user on `path`, against `user_rows` rows of it.
void MakeHeavyUserFields(HeavyPath path, uint64_t sequence, uint64_t user_rows,
                         LoginFields &fields);

// Fills `fields` with event number `sequence` of `path` against a warm history of `rows`
// rows, at kEventTime + `sequence` (so a known source's refresh always changes its row and
// syncs). Distinct sequences give distinct users (first login) and distinct sources (new
// source); known-source events cycle over the rows on record, consecutive sequences
// naming different users (so concurrent callers taking consecutive sequences from one
// counter rarely meet on one user).
void MakeLoginFields(LoginPath path, uint64_t sequence, uint64_t rows, LoginFields &fields);

}  // namespace bench
