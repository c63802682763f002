#include "mail_message.h"

#include <json/writer.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "decision_words.h"

namespace login_watch {
namespace {

// The longest user name a subject shows, in characters; the longest line of the body
// before it is broken (sendmail's limit is 998 bytes).
constexpr size_t kSubjectUserLimit = 64;
constexpr size_t kLineLimit = 900;
// The bytes of text in one encoded word: 60 characters of base64, 72 with its frame.
constexpr size_t kEncodedWordBytes = 45;

std::string Arg(const Json::Value &alert, const char *name) {
  const Json::Value &args = alert["args"];
  if (!args.isObject() || !args[name].isString()) return std::string();
  return args[name].asString();
}

// The length of the UTF-8 sequence at `at` that stands for a printable character, or 0:
// a control character (C0, DEL, C1), a stray or missing continuation byte, an overlong
// form, a surrogate, past U+10FFFF.
size_t PrintableSequence(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length = 0;
  unsigned long code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  if (code < 0xa0) return 0;  // C1 controls
  return length;
}

// `text` as a mail shows it: printable characters as they are, every other byte and the
// backslash as \xNN; cut after `limit` characters with "..." (0: no limit).
std::string Shown(const std::string &text, size_t limit = 0) {
  std::string shown;
  size_t characters = 0;
  for (size_t at = 0; at < text.size();) {
    if (limit != 0 && characters == limit) return shown + "...";
    const size_t length = PrintableSequence(text, at);
    if (length == 0 || text[at] == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
      shown += escaped;
      at += 1;
    } else {
      shown.append(text, at, length);
      at += length;
    }
    ++characters;
  }
  return shown;
}

bool IsAscii(const std::string &text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x7f || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string Base64(const std::string &bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// A header's value: printable ASCII as it is; otherwise (text made printable by Shown,
// so valid UTF-8) RFC 2047 encoded words of whole characters, one per folded line.
std::string HeaderValue(const std::string &text) {
  if (IsAscii(text)) return text;
  std::string value;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size()) {
      size_t length = PrintableSequence(text, end);
      if (length == 0) length = 1;
      if (end + length - at > kEncodedWordBytes) break;
      end += length;
    }
    if (!value.empty()) value += "\n ";
    value += "=?UTF-8?B?" + Base64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return value;
}

// The forms of a time that the mail writes.
enum class TimeForm { kLocal, kUtc, kHeader };

std::string TimeText(int64_t seconds, TimeForm form) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm parts {};
  const bool utc = form == TimeForm::kUtc;
  if ((utc ? gmtime_r(&when, &parts) : localtime_r(&when, &parts)) == nullptr) return "?";
  char text[64];
  size_t length = 0;
  switch (form) {
    case TimeForm::kLocal:
      length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &parts);
      break;
    case TimeForm::kUtc:
      length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
      break;
    case TimeForm::kHeader:  // RFC 5322, the C locale's names
      length = strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &parts);
      break;
  }
  return length == 0 ? "?" : std::string(text, length);
}

// "2027-01-03 09:37:36 CET (2027-01-03 08:37:36 UTC)"
std::string BothZones(int64_t seconds) {
  return TimeText(seconds, TimeForm::kLocal) + " (" + TimeText(seconds, TimeForm::kUtc) + ")";
}

int64_t AlertTime(const Json::Value &alert) {
  const std::string text = Arg(alert, "timestamp");
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoll(text);
}

// Breaks every line longer than kLineLimit bytes (at a character's start).
std::string WithShortLines(const std::string &text) {
  std::string out;
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = text[at] == '\n' ? 1 : PrintableSequence(text, at);
    if (length == 0) length = 1;
    if (text[at] != '\n' && line + length > kLineLimit) {
      out += '\n';
      line = 0;
    }
    out.append(text, at, length);
    line = text[at] == '\n' ? 0 : line + length;
    at += length;
  }
  return out;
}

}  // namespace

std::string AlertReason(const Json::Value &alert) {
  if (alert.isObject() && alert["reason"].isString()) return alert["reason"].asString();
  return Arg(alert, "reason");
}

bool IsMailAddress(const std::string &text) {
  if (text.empty() || text.size() > 254 || text[0] == '-' || text[0] == '.') return false;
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
  Json::Value shown = alert;
  if (facts.backlog && shown.isObject()) shown["backlog"] = true;
  if (facts.test && shown.isObject()) shown["test"] = true;
  if (!token.empty()) {
    shown["args"]["token"] = alert_reason::ShownToken(shown["args"]["token"].asString());
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  // (text that is not ASCII as \u escapes: the lines above show it as it reads)
  body << Json::writeString(writer, shown) << "\n";

  std::string message;
  message += "Date: " + TimeText(facts.now, TimeForm::kHeader) + "\n";
  message += "To: " + (IsMailAddress(facts.to) ? facts.to : "undisclosed-recipients:;") + "\n";
  message += "Subject: " + HeaderValue(MailSubject(facts)) + "\n";
  if (!facts.id.empty()) {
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
  message += "\n";
  message += WithShortLines(body.str());
  return message;
}

}  // namespace login_watch
