// The weekly digest's mail, as login-watch-mail --digest hands it to the system's
// sendmail: a MIME multipart/mixed message of two parts, the week's summary in plain text
// (the period, the users, logins, alerts and countries; each alert with its time, user,
// address, country, protocol and reason in words) and the ledger's page of that week
// (report_page.h) attached as text/html in base64. Nothing of the ledger reaches a
// header: the headers name the week, the server and the counts only, the server's name
// made printable (mail_text.h); every text of the ledger in the body is shown as
// mail_text.h's Shown shows it, so a user name with a line break stays one line of the
// body. No line is longer than 998 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "ledger_digest.h"

namespace login_watch {

// Everything the digest's mail says; the caller gathers it (weekly_digest.h).
struct DigestFacts {
  ledger_page::LedgerDigest digest;  // the week's logins
  std::string ledger_note;           // why there is no ledger to read, when there is none
  int64_t week_start = 0;            // the week: from its start (Unix seconds) ...
  int64_t week_end = 0;              // ... to its end, not included
  std::string week;                  // its first day, "YYYY-MM-DD" in the server's zone
  std::string to;                    // the recipient, as IsMailAddress checks it
  std::string host;                  // this server's name
  int64_t now = 0;                   // the Date header, seconds since the epoch
  std::string page;                  // the page of the week's ledger, attached
};

// The most alerts and users the text lists; the page lists what the ledger's digest holds.
inline constexpr size_t kDigestAlertsListed = 500;
inline constexpr size_t kDigestUsersListed = 200;

// "login digest of files, week of 2026-12-28: 3 users, 45 logins, 2 alerts".
std::string DigestSubject(const DigestFacts &facts);

// The attachment's file name: "logins-2026-12-28.html".
std::string DigestPageName(const DigestFacts &facts);

// The whole message, lines ended by "\n" (sendmail's input): Date, To, Subject,
// Message-ID (<digest-WEEK.abnormal-login@HOST>, the same for every sending of one week's
// digest), MIME-Version, Content-Type multipart/mixed with a boundary that occurs in
// neither part, Auto-Submitted: auto-generated; then the text part (text/plain, UTF-8,
// 8bit) and the page (text/html, base64, Content-Disposition: attachment). Raises nothing
// but std::bad_alloc.
std::string DigestMessage(const DigestFacts &facts);

}  // namespace login_watch
