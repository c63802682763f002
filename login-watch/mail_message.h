// The mail of one alert, as login-watch-mail hands it to the system's sendmail: headers
// that nothing of the alert can break (a user name with a newline or a control character
// is shown escaped, never as a header of its own; text that is not ASCII is an RFC 2047
// encoded word), and a body an administrator reads: what was new, when (the server's
// zone and UTC), the user's known sources, what to do, and the alert's JSON.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace login_watch {

// One row of the user's history, as the mail lists it.
struct KnownSource {
  std::string ip;
  std::string country;    // empty: none recorded
  int64_t last_seen = 0;  // seconds since the epoch; 0: unknown
};

// Everything the mail says; the caller gathers it (mail_queue.h).
struct MailFacts {
  std::string id;                    // the alert's id in the outbox (Message-ID)
  Json::Value alert;                 // the plugin's alert object ("label", "args")
  bool backlog = false;              // the login predates the watcher's start
  bool test = false;                 // a test alert of login-watch --test-alert
  std::string to;                    // the recipient, as login-watch's --mail-to checked it
  std::string host;                  // this server's name
  int64_t now = 0;                   // the Date header, seconds since the epoch
  std::vector<KnownSource> sources;  // the user's other sources, newest first
  std::string sources_note;          // why there are none to show, when there are none
};

// "abnormal login: alice from 203.0.113.9 (FR) over SSH on files", "[test] " before it
// for a test; the country and protocol parts left out when the alert has none. Every
// control character and byte of invalid UTF-8 of the alert's texts is written \xNN; a
// user name is cut at 64 characters.
std::string MailSubject(const MailFacts &facts);

// The whole message, lines ended by "\n" (sendmail's input): Date (the server's zone),
// To, Subject, Message-ID, MIME-Version, Content-Type text/plain; charset=UTF-8,
// Content-Transfer-Encoding: 8bit, Auto-Submitted: auto-generated, then the body. No
// line is longer than 998 bytes. Raises nothing but std::bad_alloc.
std::string MailMessage(const MailFacts &facts);

// The reason in words that the alert carries ("reason" of the alert or of its "args"),
// or empty: the one place where the body takes it from.
std::string AlertReason(const Json::Value &alert);

// True for one address that sendmail takes as an argument and a To header shows as it
// is: a local part of letters, digits and . _ + = % - (not first), optionally @ and a
// domain of letters, digits, . and -; at most 254 bytes.
bool IsMailAddress(const std::string &text);

}  // namespace login_watch
