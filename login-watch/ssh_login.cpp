#include "ssh_login.h"

#include <utility>

#include "network_address.h"

namespace login_watch {
namespace {

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool AllOf(const std::string &text, bool (*allowed)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool MethodChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '@' ||
         c == '.';
}

bool KeyTypeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

bool Base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool Md5Char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':'; }

// A user name as sshd logs a valid account: printable, without blanks.
bool UserChar(char c) { return c > ' ' && c != 0x7f; }

// "SHA256:<base64>" or "MD5:<hex pairs>", as FingerprintHash makes them.
bool IsFingerprint(const std::string &text) {
  if (StartsWith(text, "SHA256:")) return AllOf(text.substr(7), Base64Char);
  if (StartsWith(text, "MD5:")) return AllOf(text.substr(4), Md5Char);
  return false;
}

// Splits "<head> <last>" at the last blank; false when there is none.
bool SplitLast(const std::string &text, std::string &head, std::string &last) {
  const size_t blank = text.rfind(' ');
  if (blank == std::string::npos) return false;
  std::string before = text.substr(0, blank);  // `text` may be `head` itself
  last = text.substr(blank + 1);
  head = std::move(before);
  return true;
}

// The key part after "ssh2: ": "<TYPE> <fp>", or for a certificate
// "<TYPE>-CERT <fp> ID <key id> (serial <n>) CA <TYPE> <fp>". Fills type and fingerprint.
bool ParseKey(const std::string &text, SshLogin &login) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  login.key_type = text.substr(0, blank);
  if (!AllOf(login.key_type, KeyTypeChar)) return false;
  const std::string rest = text.substr(blank + 1);
  const size_t end = rest.find(' ');
  login.fingerprint = rest.substr(0, end);
  if (!IsFingerprint(login.fingerprint)) return false;
  if (!EndsWith(login.key_type, "-CERT")) return end == std::string::npos;
  if (end == std::string::npos) return false;
  const std::string certificate = rest.substr(end);
  std::string head, ca_fingerprint, ca_type;
  if (!StartsWith(certificate, " ID ") || !SplitLast(certificate, head, ca_fingerprint) ||
      !IsFingerprint(ca_fingerprint)) {
    return false;
  }
  return SplitLast(head, head, ca_type) && AllOf(ca_type, KeyTypeChar) && EndsWith(head, ") CA");
}

}  // namespace

std::optional<SshLogin> ParseSshAccepted(const std::string &message) {
  const std::string accepted = "Accepted ";
  if (!StartsWith(message, accepted)) return std::nullopt;
  const size_t marker = message.find(" ssh2");
  if (marker == std::string::npos || message.rfind(" ssh2") != marker) return std::nullopt;

  SshLogin login;
  // From the end of "Accepted <method> for <user> from <address> port <port>".
  std::string head = message.substr(0, marker);
  std::string word;
  if (!SplitLast(head, head, login.port) || !IsPortNumber(login.port)) return std::nullopt;
  if (!SplitLast(head, head, word) || word != "port") return std::nullopt;
  if (!SplitLast(head, head, login.address)) return std::nullopt;
  if (!IsIpv4Address(login.address) && !IsIpv6Address(login.address)) return std::nullopt;
  if (!SplitLast(head, head, word) || word != "from") return std::nullopt;
  if (!SplitLast(head, head, login.user) || !AllOf(login.user, UserChar)) return std::nullopt;
  if (!SplitLast(head, head, word) || word != "for") return std::nullopt;
  login.method = head.substr(accepted.size());
  if (!AllOf(login.method, MethodChar)) return std::nullopt;

  const std::string tail = message.substr(marker + 5);
  const bool keyed = login.method == "publickey" || login.method == "hostbased";
  if (!keyed) return tail.empty() ? std::optional<SshLogin>(login) : std::nullopt;
  if (!StartsWith(tail, ": ") || !ParseKey(tail.substr(2), login)) return std::nullopt;
  return login;
}

}  // namespace login_watch
