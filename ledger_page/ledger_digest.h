// What the page shows of a ledger file, read in a few aggregating queries: the summary,
// each user's sources (one row per address, country, token and protocol), each user's
// logins binned by day, and the alerts in full. The page is of sources and alerts, not of
// every login, so a year of a busy server stays a page a browser opens at once.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ledger_page {

// The one error of the page's code: what() is the whole message to show.
class LedgerPageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of a period that has none.
inline constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

// The ledger's format version that this code reads.
inline constexpr int kLedgerFormatVersion = 1;

// Of one user's sources, at most kMostSourceRows shared out among the users are listed (the
// most used first), but never fewer than kFewestSourcesPerUser or more than
// kMostSourcesPerUser; the rest are counted. At most kMostAlerts alerts are listed (the
// newest kept); the rest are counted. So the page's size stays bounded by the ledger's
// users rather than its logins.
inline constexpr size_t kMostSourceRows = 5000;
inline constexpr size_t kFewestSourcesPerUser = 5;
inline constexpr size_t kMostSourcesPerUser = 100;
inline constexpr size_t kMostAlerts = 2500;

struct SourceRow {
  std::string address;
  std::string country;  // '' when unknown
  std::string token;    // as the ledger shows it, '' when none
  std::string protocol;
  int64_t first_seen = 0;  // Unix seconds
  int64_t last_seen = 0;
  int64_t logins = 0;
  int64_t alerts = 0;
};

// The logins of one user on one day (UTC), of which `alerts` raised an alert.
struct DayCount {
  int64_t day = 0;  // days since 1970-01-01 (UTC)
  int64_t logins = 0;
  int64_t alerts = 0;
};

struct CountryCount {
  std::string country;  // '' when unknown
  int64_t logins = 0;
};

struct UserDigest {
  std::string user;
  std::string uid;
  int64_t logins = 0;
  int64_t alerts = 0;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::vector<SourceRow> sources;       // the most used first, at most kMostSourcesPerUser
  int64_t sources_left_out = 0;         // sources beyond kMostSourcesPerUser
  int64_t logins_left_out = 0;          // their logins
  std::vector<DayCount> days;           // in order, days without logins left out
  std::vector<CountryCount> countries;  // the most logins first
};

struct AlertRow {
  int64_t time = 0;
  std::string user;
  std::string uid;
  std::string address;
  std::string country;
  std::string token;
  std::string protocol;
  std::string decision;
  std::string reason;
  std::string alert_id;
};

struct LedgerDigest {
  int64_t since = 0;       // logins before this time (Unix seconds) are left out; 0: none
  int64_t until = kNoEnd;  // logins at or after this time are left out; kNoEnd: none
  int64_t logins = 0;
  int64_t alerts = 0;
  int64_t countries = 0;   // distinct known countries
  int64_t first_time = 0;  // the period: the first and last login's time
  int64_t last_time = 0;
  size_t sources_per_user = kMostSourcesPerUser;  // each user's sources listed at most
  std::vector<UserDigest> users;                  // by name, then uid
  std::vector<AlertRow> alert_rows;               // oldest first, at most kMostAlerts (the newest)
  int64_t alerts_left_out = 0;
};

// Takes the ledger file's path, the time before which logins are left out (0: none) and
// the time from which they are left out again (kNoEnd: none).
// Opens the file read-only, never following a symbolic link at its name and refusing
// anything but a regular file, checks its format version, and gives its digest.
// Raises LedgerPageError naming the file and what went wrong (missing, not a regular file,
// not an SQLite file, another format version, a query that failed).
LedgerDigest ReadLedgerDigest(const std::string &path, int64_t since, int64_t until = kNoEnd);

}  // namespace ledger_page
