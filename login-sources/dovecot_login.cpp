/*
 * Parses the text of a Dovecot login line into a reading with the user and the address. Both
 * public readers test the start of the text and then share ReadLogin, which finds the end of the
 * user name and walks forward from there through method and address. Another start gives a default
 * reading; the right start with a bad field gives an unreadable one that says which part failed.
 */
#include "dovecot_login.h"

#include <utility>

#include "network_address.h"

namespace login_watch {
namespace {

constexpr char kImapLogin[] = "imap-login: Login: user=<";
constexpr char kPop3Login[] = "pop3-login: Login: user=<";
// Both prefixes are 25 characters long, so one size serves both; it is also the offset where the
// user name starts.
constexpr size_t kPrefixSize = sizeof kImapLogin - 1;

bool MechanismChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

SourceReading ReadLogin(const std::string &message, const char *prefix) {
  SourceReading reading;
  if (message.compare(0, kPrefixSize, prefix) != 0) return reading;
  const std::string method_marker = ">, method=";
  // The last marker ends the name, so a user called "a>, method=X" is kept whole.
  const size_t user_end = message.rfind(method_marker);
  if (user_end == std::string::npos || user_end <= kPrefixSize) {
    return UnreadableReading("no user=<...>, method= in Dovecot's login line");
  }
  std::string user = message.substr(kPrefixSize, user_end - kPrefixSize);
  if (user.find('\0') != std::string::npos) return UnreadableReading("a NUL in the user name");
  // For the user alice the marker starts at 30, so the method starts at 40; PLAIN ends at 45, and
  // "rip=" must stand at 47.
  size_t at = user_end + method_marker.size();
  const size_t method_end = message.find(", ", at);
  if (method_end == std::string::npos || method_end == at) {
    return UnreadableReading("no method in Dovecot's login line");
  }
  for (size_t i = at; i < method_end; ++i) {
    if (!MechanismChar(message[i])) return UnreadableReading("no SASL mechanism as the method");
  }
  at = method_end + 2;
  if (message.compare(at, 4, "rip=") != 0) return UnreadableReading("no rip= after the method");
  at += 4;
  const size_t address_end = message.find(", ", at);
  // With no further ", " address_end is npos, and substr cuts the huge count down to the rest of
  // the text.
  std::string address = message.substr(at, address_end - at);
  if (!IsIpv4Address(address) && !IsIpv6Address(address)) {
    return UnreadableReading("rip= is no IP address");
  }
  reading.kind = SourceReading::Kind::kLogin;
  reading.user = std::move(user);
  reading.address = std::move(address);
  return reading;
}

}  // namespace

bool LooksLikeImapLogin(const std::string &message) {
  // Compares 19 characters, leaving out the six of "user=<", so that a login line without them is
  // reported as unreadable instead of passing for some other text.
  return message.compare(0, kPrefixSize - 6, kImapLogin, kPrefixSize - 6) == 0;
}

bool LooksLikePop3Login(const std::string &message) {
  return message.compare(0, kPrefixSize - 6, kPop3Login, kPrefixSize - 6) == 0;
}

SourceReading ReadImapLogin(const std::string &message) {
  if (!LooksLikeImapLogin(message)) return SourceReading();
  if (message.compare(0, kPrefixSize, kImapLogin) != 0) {
    return UnreadableReading("no user=< after imap-login: Login:");
  }
  return ReadLogin(message, kImapLogin);
}

SourceReading ReadPop3Login(const std::string &message) {
  if (!LooksLikePop3Login(message)) return SourceReading();
  if (message.compare(0, kPrefixSize, kPop3Login) != 0) {
    return UnreadableReading("no user=< after pop3-login: Login:");
  }
  return ReadLogin(message, kPop3Login);
}

}  // namespace login_watch
