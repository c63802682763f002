// The reason of an alert that Analyze gave, for a program that calls the plugin through
// its one exported function and so learns only whether it alerted (login-watch): what the
// history knew of the user is read before Analyze (ReadBefore), and once Analyze gave an
// alert the plugin's own detection rules are run again on that knowledge with the alert's
// login. Only when they give the same alert object is their decision put in words; any
// other outcome (the read failed, another writer changed the history between the read
// and Analyze, an alert of another login) gives kReasonUnavailable. So the reason never
// says anything about an alert that the rules would not have said, and the alert itself
// is never touched.
#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>

#include "abnormal_login.h"
#include "known_sources.h"
#include "read_only_history.h"

namespace alert_reason {

// What the history at a path knows of the user of a login, read before Analyze (Read:
// a few index searches, for every login) and, once Analyze gave an alert, counted (Count:
// the user's rows as they were at the read). One read-only connection is kept from one
// login to the next (the file's schema read and the statements prepared once), opened
// again when the file at the name was replaced or a read failed; no lock is held between
// calls. Not thread-safe: for the thread that calls Analyze, between its calls (the
// plugin's connection and this one are then never open on a lock at once, whether or not
// they share one SQLite library in the process).
class HistoryReader {
 public:
  explicit HistoryReader(std::string history_path);
  ~HistoryReader();
  HistoryReader(const HistoryReader &) = delete;
  HistoryReader &operator=(const HistoryReader &) = delete;

  // What the history knows of the user of `event`, a login event as Analyze takes it, in
  // one read transaction. Gives nothing for an event that the plugin's intake refuses;
  // raises ReadError when the history cannot be read.
  std::optional<KnownSources> Read(const Json::Value &event);
  // The same for a login that the plugin's intake read already (CheckLoginEvent passed).
  KnownSources Read(const abnormal_login::LoginEvent &login);
  // CountKnownSources on the file that Read read, in one read transaction. Raises
  // ReadError when it cannot be read, or the file at the name is another one now.
  void Count(KnownSources &known);
  // The country that the history's row of the login of `event` holds, once Analyze
  // recorded it (ReadSourceCountry), in one read transaction; empty for none. Raises
  // ReadError.
  std::string SourceCountry(const Json::Value &event);
  // The same for a login that the plugin's intake read already (CheckLoginEvent passed).
  std::string SourceCountry(const abnormal_login::LoginEvent &login);

 private:
  std::string path_;
  std::unique_ptr<ReadOnlyHistory> history_;
};

// The words for `alert` (one alert object of Analyze's result for `event`), given what
// the history knew before (`before`: read and counted; none when it could not be read);
// kReasonUnavailable unless the rules over `before` give exactly this alert. Raises only
// when memory runs out.
std::string AlertReason(const std::optional<KnownSources> &before, const Json::Value &event,
                        const Json::Value &alert);

// What the analysis of a login decided, named and put in words as login-replay's
// --explain does (DecisionName, DescribeDecision).
struct LoginWords {
  std::string decision;  // "unknown" when it cannot be had
  std::string reason;    // kReasonUnavailable when it cannot be had
};

// The decision about a login that Analyze analysed and did not report, for `login` (its
// event as intake read it, CheckLoginEvent) with the plugin's `country` for it: the local test,
// then the rules over what the history knew before (`before`, none when it could not be read),
// their country question answered by Analyze's own answer (no alert: the country was
// known). Gives "unknown" when `before` is missing or the rules would have reported the
// login (another writer changed the history between the read and Analyze). Raises only
// when memory runs out.
LoginWords DescribeUnreported(const std::optional<KnownSources> &before,
                              abnormal_login::LoginEvent login, const std::string &country);

}  // namespace alert_reason
