/*
 * Turns one DigestFacts into the mail's subject, attachment name and whole message. DigestMessage
 * builds the text part first and encodes the page, because the boundary can be chosen only once
 * the text is known; then it appends headers and parts in the order they are sent. The week in the
 * subject, the Message-ID, the boundary and the file name goes through HeaderWeek, so these agree.
 * The totals come from the digest's own counts while the lists are cut to limits, so a list may be
 * shorter than the total above it.
 */
#include "digest_message.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "mail_message.h"
#include "mail_text.h"

namespace login_watch {
namespace {

// The singular is for exactly 1: "1 alert", but "0 alerts" and "2 alerts".
std::string Counted(int64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The known countries of the week with their logins, the most first: "FR 30, DE 10".
std::string CountryList(const ledger_page::LedgerDigest &digest) {
  // Sums each country over all users. The map's order by name is what the stable sort below keeps
  // for countries with equal counts, so the same digest gives the same list.
  std::map<std::string, int64_t> logins;
  for (const ledger_page::UserDigest &user : digest.users) {
    for (const ledger_page::CountryCount &country : user.countries) {
      // Logins without a known country are left out, so the numbers listed can add up to less than
      // the digest's logins.
      if (!country.country.empty()) logins[country.country] += country.logins;
    }
  }
  std::vector<std::pair<std::string, int64_t>> sorted(logins.begin(), logins.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  std::string list;
  // At most 20 countries are written; with 21 or more the list ends in ", ...".
  for (size_t i = 0; i < sorted.size() && i < 20; ++i) {
    list +=
        (i == 0 ? "" : ", ") + Shown(sorted[i].first, 8) + " " + std::to_string(sorted[i].second);
  }
  if (sorted.size() > 20) list += ", ...";
  return list;
}

// The week's name as the headers show it: ours, YYYY-MM-DD; anything else is not put in a
// header.
std::string HeaderWeek(const DigestFacts &facts) {
  // Checks the characters and the length, not that the date exists: "2026-12-28" passes, while an
  // empty text, a quote or a line break gives "week". The result stands inside quoted header
  // parameters, so nothing but digits and hyphens may get through.
  const bool plain = !facts.week.empty() && facts.week.size() <= 10 &&
                     facts.week.find_first_not_of("0123456789-") == std::string::npos;
  return plain ? facts.week : std::string("week");
}

// The host follows the '@' of the Message-ID, so a name with an '@' of its own, or one that
// IsMailAddress refuses, is replaced by "localhost".
std::string MessageHost(const std::string &host) {
  return IsMailAddress(host) && host.find('@') == std::string::npos ? host : "localhost";
}

std::string TextPart(const DigestFacts &facts) {
  const ledger_page::LedgerDigest &digest = facts.digest;
  const std::string host = facts.host.empty() ? "this server" : Shown(facts.host);
  std::ostringstream body;
  body << "The logins that abnormal_login analysed on " << host << " in the week of " << facts.week
       << ":\n"
       << "from " << BothZones(facts.week_start) << "\n"
       << "to   " << BothZones(facts.week_end) << " (not included).\n\n";
  // A week without logins still gets the full summary below, with its zeros; the note, when there
  // is one, tells why the ledger gave nothing.
  if (digest.logins == 0) {
    body << "There were no logins in this week.\n";
    if (!facts.ledger_note.empty()) body << "(" << Shown(facts.ledger_note) << ")\n";
    body << "\n";
  }
  body << "  Users:      " << digest.users.size() << "\n"
       << "  Logins:     " << digest.logins << "\n"
       << "  Alerts:     " << digest.alerts << "\n"
       << "  Countries:  " << digest.countries;
  const std::string countries = CountryList(digest);
  if (!countries.empty()) body << " (" << countries << ")";
  // The first and last times are shown only when there was a login to take them from.
  body << "\n  Period:     "
       << (digest.logins == 0 ? "no logins"
                              : TimeText(digest.first_time, TimeForm::kLocal) + " to " +
                                    TimeText(digest.last_time, TimeForm::kLocal))
       << "\n\n";

  if (!digest.users.empty()) {
    body << "Users:\n";
    for (size_t i = 0; i < digest.users.size() && i < kDigestUsersListed; ++i) {
      const ledger_page::UserDigest &user = digest.users[i];
      body << "  " << Shown(user.user, 64) << " (uid " << Shown(user.uid, 20)
           << "): " << Counted(user.logins, "login", "logins");
      if (user.alerts > 0) body << ", " << Counted(user.alerts, "alert", "alerts");
      body << "\n";
    }
    // With 203 users the first 200 are listed and this line says "and 3 more".
    if (digest.users.size() > kDigestUsersListed) {
      body << "  and " << digest.users.size() - kDigestUsersListed << " more (in the page)\n";
    }
    body << "\n";
  }

  if (digest.alerts == 0) {
    body << "No alerts.\n\n";
  } else {
    body << "Alerts (" << digest.alerts << ", oldest first):\n";
    const auto &rows = digest.alert_rows;
    // The rows run from oldest to newest, so starting this far in keeps the newest ones.
    const size_t first = rows.size() > kDigestAlertsListed ? rows.size() - kDigestAlertsListed : 0;
    // Counted from the digest's total, not from its rows, which may be fewer. With 1200 alerts and
    // 800 rows, first is 300, 500 rows are shown and 700 are reported as left out.
    const int64_t left_out = digest.alerts - static_cast<int64_t>(rows.size() - first);
    if (left_out > 0) body << "  (" << left_out << " older ones left out here)\n";
    for (size_t i = first; i < rows.size(); ++i) {
      const ledger_page::AlertRow &alert = rows[i];
      body << "\n  " << BothZones(alert.time) << "\n"
           << "    User:      " << Shown(alert.user)
           << (alert.uid.empty() ? "" : " (uid " + Shown(alert.uid) + ")") << "\n"
           << "    Address:   " << Shown(alert.address) << "\n"
           << "    Country:   " << (alert.country.empty() ? "unknown" : Shown(alert.country))
           << "\n"
           << "    Protocol:  " << (alert.protocol.empty() ? "unknown" : Shown(alert.protocol))
           << "\n";
      if (!alert.token.empty()) body << "    Key:       " << Shown(alert.token) << "\n";
      body << "    Why:       " << (alert.reason.empty() ? "not recorded" : Shown(alert.reason))
           << "\n";
    }
    body << "\n";
  }
  body << "The attached page (" << DigestPageName(facts)
       << ") shows each user's sources, first and last\n"
          "seen, and a timeline of the week's logins; it needs no network. The whole\n"
          "ledger's page: login-watch --report=FILE.html [--since=YYYY-MM-DD]\n";
  // Done last, over the finished body, so that lines made long by the ledger's texts are covered
  // as well as the fixed ones.
  return WithShortLines(body.str());
}

}  // namespace

std::string DigestSubject(const DigestFacts &facts) {
  std::string subject = "login digest";
  if (!facts.host.empty()) subject += " of " + Shown(facts.host, 64);
  subject += ", week of " + HeaderWeek(facts) + ": " +
             Counted(static_cast<int64_t>(facts.digest.users.size()), "user", "users") + ", " +
             Counted(facts.digest.logins, "login", "logins") + ", " +
             Counted(facts.digest.alerts, "alert", "alerts");
  return subject;
}

// The body's mention of the page and both headers of the attachment call this, so the name the
// reader is told is the name of the file.
std::string DigestPageName(const DigestFacts &facts) {
  return "logins-" + HeaderWeek(facts) + ".html";
}

std::string DigestMessage(const DigestFacts &facts) {
  const std::string text = TextPart(facts);
  const std::string page = Base64Lines(facts.page);
  // A boundary that neither part holds (base64 has no '_'; the text is checked).
  const std::string week = HeaderWeek(facts);
  std::string boundary;
  // Each attempt changes the number at the end, and a finite text cannot hold every number, so the
  // loop ends. If the text contains the candidate ending in "-0", the one ending in "-1" is tried.
  // A match at the start of a longer word counts as well.
  for (int attempt = 0;; ++attempt) {
    boundary = "=_abnormal-login-digest-" + week + "-" + std::to_string(attempt);
    if (text.find(boundary) == std::string::npos) break;
  }
  std::string message;
  message += "Date: " + TimeText(facts.now, TimeForm::kHeader) + "\n";
  // An address that IsMailAddress refuses is not written; the empty group in its place keeps the
  // header well formed.
  message += "To: " + (IsMailAddress(facts.to) ? facts.to : "undisclosed-recipients:;") + "\n";
  message += "Subject: " + HeaderValue(DigestSubject(facts)) + "\n";
  message += "Message-ID: <digest-" + week + ".abnormal-login@" + MessageHost(facts.host) + ">\n";
  message += "MIME-Version: 1.0\n";
  message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
  message += "Auto-Submitted: auto-generated\n";
  // The empty line ends the headers; what follows up to the first delimiter is a preamble that
  // MIME readers do not show.
  message += "\n";
  message += "This is a message in MIME format: the week's logins as text, and their page.\n";
  message += "\n--" + boundary + "\n";
  message += "Content-Type: text/plain; charset=UTF-8\n";
  message += "Content-Transfer-Encoding: 8bit\n";
  message += "\n";
  message += text;
  // The line break before the two hyphens belongs to the delimiter, not to the part it ends.
  message += "\n--" + boundary + "\n";
  message += "Content-Type: text/html; charset=UTF-8; name=\"" + DigestPageName(facts) + "\"\n";
  message += "Content-Disposition: attachment; filename=\"" + DigestPageName(facts) + "\"\n";
  message += "Content-Transfer-Encoding: base64\n";
  message += "\n";
  message += page;
  // The two hyphens after the boundary mark the end of the last part.
  message += "\n--" + boundary + "--\n";
  return message;
}

}  // namespace login_watch
