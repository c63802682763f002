// What the history knew of a user just before one of their logins was analysed: the
// answers the detection rules would get (the first-login text, the known-source query),
// and what an administrator wants to read beside an alert (how many addresses, keys and
// other tokens, which countries; whether the login's address was known). Read through a
// StatementRunner, so that login-replay's backtest reads its own connection (inside its
// transaction) and login-watch a read-only one of the plugin's history.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abnormal_login.h"  // (its login_event.h: another of that name is the host's)
#include "store/statement_runner.h"

namespace alert_reason {

struct KnownSources {
  // What was asked: the login's user id, address and token.
  std::string uid;
  std::string ip;
  std::string token;
  std::string first_login;    // the user's first-login text; empty: none stored
  bool source_found = false;  // the known-source query found a row (asked with a token)
  int64_t source_row = 0;     // that row's id and address (0 and empty: not read)
  std::string source_ip;
  // The row of the login's own source (its uid, address and token), whose country the
  // plugin keeps when it records the login again: whether one with a country was read,
  // and that country.
  bool own_row = false;
  std::string own_country;
  // The largest row id of the history at the read (0: none): the rows that were there have
  // ids up to it (AUTOINCREMENT ids are never given again), so that what they hold can be
  // counted later, after the login was recorded (CountKnownSources).
  int64_t last_row = 0;
  // CountKnownSources's part, of the user's rows up to last_row:
  bool counted = false;
  bool address_known = false;          // a row with the login's address
  unsigned long long addresses = 0;    // distinct addresses of the user's rows
  unsigned long long keys = 0;         // distinct SSH key fingerprints (IsSshKeyFingerprint)
  unsigned long long tokens = 0;       // distinct other non-empty tokens
  std::vector<std::string> countries;  // distinct non-empty countries, in byte order
};

// Reads what the history holds for `login`'s uid, ip and token, before the login is
// decided: a few searches of the history's indexes, cheap enough for every login; writes
// nothing. Raises what the runner raises (PluginFailure for a failed statement); the
// caller maps a raise to "no reason".
KnownSources ReadKnownSources(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login);

// Counts the user's rows as they were at ReadKnownSources (ids up to `known.last_row`):
// whether one has the login's address, how many addresses, keys and tokens, which
// countries; sets `known.counted`. Costs a walk of the user's
// rows, so it is for a login that was reported; may run after the login was recorded.
// Raises as ReadKnownSources.
void CountKnownSources(const abnormal_login::StatementRunner &runner, KnownSources &known);

// The country of the history's row of `login`'s source (its uid, address and token), as
// the plugin recorded it; empty when there is none. For a login that was analysed and
// recorded: the plugin's country of it, without a lookup of its own. Raises as
// ReadKnownSources.
std::string ReadSourceCountry(const abnormal_login::StatementRunner &runner,
                              const abnormal_login::LoginEvent &login);

}  // namespace alert_reason
