// An alert as a structured journal entry: a fixed MESSAGE_ID, so that
// "journalctl MESSAGE_ID=1f136298d5b4483ea34b2d2f4d79ca29" lists the alerts, a one-line
// MESSAGE and the alert's members as ALERT_* fields.
#pragma once

#include <json/value.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "outbox.h"

namespace login_watch {

inline constexpr char kAlertMessageId[] = "1f136298d5b4483ea34b2d2f4d79ca29";

// "abnormal login: alice (uid 1000) from 203.0.113.9, FR, over SSH" for the alert object
// (its "args"); the country and protocol parts are left out when the alert has none.
std::string AlertMessage(const Json::Value &alert);

// The journal entry's MESSAGE: AlertMessage, then ": " and the reason when the alert has
// one, then "; late by 3 h 12 min: the login predates the watcher's start" for a backlog
// alert whose lateness is known.
std::string AlertJournalMessage(const OutboxAlert &alert);

// Sends the entry: MESSAGE_ID, SYSLOG_IDENTIFIER=login-watch, PRIORITY=4, MESSAGE
// (AlertJournalMessage), and ALERT_USER, ALERT_UID, ALERT_IP, ALERT_TIMESTAMP,
// ALERT_TOKEN (an SSH key's fingerprint in full, any other token masked as login-history
// masks tokens), ALERT_COUNTRY_CODE, ALERT_PROTOCOL, ALERT_USER_AGENT for the members
// present, ALERT_REASON when the alert has a reason, ALERT_BACKLOG=1 for a backlog alert
// with ALERT_LATE_SECONDS when its lateness is known, ALERT_TEST=1 (and "[test] " before
// the MESSAGE) for the test alert of --test-alert ("test": true), and ALERT_ID, the
// alert's id in the
// outbox. Gives 0, or a negative errno when the journal did not take it (-ENOENT,
// -ECONNREFUSED: no journald runs).
int SendAlertToJournal(const OutboxAlert &alert);

// Which alerts the local journal already holds (an entry with this MESSAGE_ID and
// ALERT_ID=id): sent by a run that was killed before it could mark the delivery in the
// outbox. One journal handle for all of them, each looked up through the journal's index
// of ALERT_ID; `tick` is called after each id (the watchdog of a long start). Takes the
// ids; gives those found, none when the journal cannot be read. Raises only when memory
// runs out.
std::set<std::string> AlertsInJournal(const std::vector<std::string> &ids,
                                      const std::function<void()> &tick);

}  // namespace login_watch
