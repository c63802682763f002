/*
 * Writes the text of one alert's mail from the facts given, without reading files or the clock
 * itself. MailMessage takes the alert's strings through Arg, escapes them with Shown, writes the
 * body to a stream, and only then puts the headers in front of it. MailSubject reads the same
 * alert for the subject line, which still has to be encoded as a header. IsMailAddress is the gate
 * for text that goes into the To header or the domain of the Message-ID.
 */
#include "mail_message.h"

#include <json/writer.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "decision_words.h"
#include "mail_text.h"

namespace login_watch {
namespace {

// The longest user name a subject shows, in characters.
constexpr size_t kSubjectUserLimit = 64;

// Empty for a missing member as for one that is not a string, so callers need only one test.
// `alert` must be an object or null, since jsoncpp raises an error when other values are indexed
// by name.
std::string Arg(const Json::Value &alert, const char *name) {
  const Json::Value &args = alert["args"];
  if (!args.isObject() || !args[name].isString()) return std::string();
  return args[name].asString();
}

int64_t AlertTime(const Json::Value &alert) {
  const std::string text = Arg(alert, "timestamp");
  // Eighteen digits are at most 999999999999999999, which fits an int64_t, so stoll below cannot
  // overflow; 0 stands for an unknown time.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoll(text);
}

}  // namespace

std::string AlertReason(const Json::Value &alert) {
  // The alert's own reason goes first, where QueueMail puts it. An empty string there still wins
  // over the one in "args".
  if (alert.isObject() && alert["reason"].isString()) return alert["reason"].asString();
  return Arg(alert, "reason");
}

bool IsMailAddress(const std::string &text) {
  // A leading '-' could be taken for an option on sendmail's command line.
  if (text.empty() || text.size() > 254 || text[0] == '-' || text[0] == '.') return false;
  // Without an '@' this is npos, so every character is tested as part of the local part, and a
  // plain local name such as "root" passes.
  const size_t at = text.find('@');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (i < at) {
      if (!alnum && c != '.' && c != '_' && c != '+' && c != '=' && c != '%' && c != '-') {
        return false;
      }
    } else if (i > at) {
      if (!alnum && c != '.' && c != '-') return false;
    }
  }
  if (at == std::string::npos) return true;
  // Neither side of the '@' may be empty: for "root@", at + 1 is 5, the size, so it is refused.
  return at > 0 && at + 1 < text.size() && text.find('@', at + 1) == std::string::npos &&
         text[at + 1] != '.' && text[at + 1] != '-';
}

std::string MailSubject(const MailFacts &facts) {
  const Json::Value &alert = facts.alert;
  std::string subject = facts.test ? "[test] abnormal login: " : "abnormal login: ";
  subject += Shown(Arg(alert, "user"), kSubjectUserLimit) + " from " + Shown(Arg(alert, "ip"), 64);
  const std::string country = Arg(alert, "country_code");
  if (!country.empty()) subject += " (" + Shown(country, 8) + ")";
  const std::string protocol = Arg(alert, "protocol");
  if (!protocol.empty()) subject += " over " + Shown(protocol, 16);
  if (!facts.host.empty()) subject += " on " + Shown(facts.host, 64);
  return subject;
}

std::string MailMessage(const MailFacts &facts) {
  const Json::Value &alert = facts.alert;
  // Escaped once here, so that the lines below can use these strings freely. The token stays raw
  // because ShownToken makes its shown form.
  const std::string user = Shown(Arg(alert, "user"));
  const std::string uid = Shown(Arg(alert, "uid"));
  const std::string ip = Shown(Arg(alert, "ip"));
  const std::string country = Shown(Arg(alert, "country_code"));
  const std::string protocol = Shown(Arg(alert, "protocol"));
  const std::string token = Arg(alert, "token");
  const std::string agent = Shown(Arg(alert, "user_agent"));
  const std::string host = facts.host.empty() ? "this server" : Shown(facts.host);
  const int64_t login_time = AlertTime(alert);

  std::ostringstream body;
  if (facts.test) {
    body << "This is a TEST alert, sent by login-watch --test-alert to check that alerts\n"
            "reach you. No login happened; nothing needs to be done.\n\n";
  }
  body << "A login to " << host << " came from a source that " << user << " never used before.\n";
  if (facts.backlog) {
    body << "(The login is older than the watcher's start: it was found in the journal\n"
            "afterwards.)\n";
  }
  body << "\n";
  // The reason in words, when the alert record carries one.
  const std::string reason = AlertReason(alert);
  if (!reason.empty()) body << "Why: " << Shown(reason) << "\n\n";
  body << "What was new: ";
  // The first thing known decides: a key, else a country, else the bare address. With no token and
  // the country FR, the mail names FR as new and puts the address in parentheses.
  if (!token.empty()) {
    body << "the key " << alert_reason::ShownToken(token) << " and the address " << ip
         << (country.empty() ? "" : " (" + country + ")") << ";\n  neither was known for " << user
         << "\n";
  } else if (!country.empty()) {
    body << "the country " << country << " (address " << ip << "), from which this user\n"
         << "  never logged in before\n";
  } else {
    body << "the address " << ip << " (no country known for it)\n";
  }
  body << "\n  User:      " << user << (uid.empty() ? "" : " (uid " + uid + ")") << "\n";
  body << "  Address:   " << ip << "\n";
  body << "  Country:   " << (country.empty() ? "unknown" : country) << "\n";
  if (!protocol.empty()) body << "  Protocol:  " << protocol << "\n";
  if (!token.empty()) body << "  Key:       " << alert_reason::ShownToken(token) << "\n";
  if (!agent.empty()) body << "  Client:    " << agent << "\n";
  body << "  Time:      " << (login_time > 0 ? BothZones(login_time) : "unknown") << "\n";
  body << "  Server:    " << host << "\n\n";

  body << "Known sources of " << user << " (newest first):\n";
  if (facts.sources.empty()) {
    body << "  " << (facts.sources_note.empty() ? "none" : facts.sources_note) << "\n";
  }
  for (const KnownSource &source : facts.sources) {
    char column[64];
    // Padding to 39 characters, the length of a fully written IPv6 address, lines up the columns;
    // snprintf cuts anything that would overrun the buffer.
    std::snprintf(column, sizeof column, "%-39s", Shown(source.ip, 45).c_str());
    body << "  " << column << " " << (source.country.empty() ? "--" : Shown(source.country, 8))
         << "  last seen " << (source.last_seen > 0 ? BothZones(source.last_seen) : "unknown")
         << "\n";
  }
  body << "\n";
  if (facts.test) {
    body << "For a real alert this part says what to do when the login was expected and\n"
            "when it was not.\n";
  } else {
    // The commands below prefer the uid. Without one, journalctl gets the placeholder UID and
    // login-history the user's name.
    body << "If the login was expected (a new device or place of " << user << "):\n"
         << "  nothing to do; the source is known from now on.\n"
         << "If it was not expected:\n"
         << "  the account may be in other hands: lock it, change its password and\n"
         << "  keys, and look at what it did (journalctl _UID=" << (uid.empty() ? "UID" : uid)
         << ").\n"
         << "  Then forget the source, so that a login from it is reported again:\n"
         << "    login-history forget --ip=" << ip << " " << (uid.empty() ? user : uid) << "\n";
  }
  body << "\nThe alert as login-watch gave it:\n";
  // A copy, so that the added marks and the shortened key appear only in the mail.
  Json::Value shown = alert;
  if (facts.backlog && shown.isObject()) shown["backlog"] = true;
  if (facts.test && shown.isObject()) shown["test"] = true;
  // A token that is not empty was read by Arg, so "args" is an object here and its "token" a
  // string.
  if (!token.empty()) {
    shown["args"]["token"] = alert_reason::ShownToken(shown["args"]["token"].asString());
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  // (text that is not ASCII as \u escapes: the lines above show it as it reads)
  body << Json::writeString(writer, shown) << "\n";

  std::string message;
  message += "Date: " + TimeText(facts.now, TimeForm::kHeader) + "\n";
  // Any text that fails the test is replaced by an empty group, so a line break in it cannot start
  // another header.
  message += "To: " + (IsMailAddress(facts.to) ? facts.to : "undisclosed-recipients:;") + "\n";
  message += "Subject: " + HeaderValue(MailSubject(facts)) + "\n";
  if (!facts.id.empty()) {
    // Built from the alert's id, so a mail sent again after a crash has the same Message-ID while
    // the host's name stays the same. The host must pass as an address without '@'; otherwise, and
    // when it is empty, "localhost" stands in.
    message += "Message-ID: <" + Shown(facts.id, 64) + ".abnormal-login@" +
               (IsMailAddress(facts.host) && facts.host.find('@') == std::string::npos
                    ? facts.host
                    : std::string("localhost")) +
               ">\n";
  }
  message += "MIME-Version: 1.0\n";
  message += "Content-Type: text/plain; charset=UTF-8\n";
  message += "Content-Transfer-Encoding: 8bit\n";
  message += "Auto-Submitted: auto-generated\n";
  // The empty line ends the headers; all text after it is body.
  message += "\n";
  message += WithShortLines(body.str());
  return message;
}

}  // namespace login_watch
