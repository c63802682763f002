#include "ssh_login.h"

#include <string_view>
#include <utility>

#include "network_address.h"

namespace login_watch {
namespace {

// The parse reads views of the message, and copies only the parts that it gives.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool AllOf(std::string_view text, bool (*allowed)(char)) {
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

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The C-style escape that sshd's strnvis(3) (VIS_CSTYLE) writes for `byte`, or nullptr when
// it writes the byte in octal or as it is.
const char *CStyleEscape(unsigned char byte) {
  switch (byte) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\b': return "\\b";
    case '\a': return "\\a";
    case '\v': return "\\v";
    case '\t': return "\\t";
    case '\f': return "\\f";
    case '\0': return "\\0";
    default: return nullptr;
  }
}

// The byte of the C-style escape "\<c>"; 1 (which no such escape gives) when `c` names none.
char CStyleByte(char c) {
  switch (c) {
    case '\\': return '\\';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'a': return '\a';
    case 'v': return '\v';
    case 't': return '\t';
    case 'f': return '\f';
    case '0': return '\0';
    default: return 1;
  }
}

// "SHA256:<base64>" or "MD5:<hex pairs>", as FingerprintHash makes them.
bool IsFingerprint(std::string_view text) {
  if (StartsWith(text, "SHA256:")) return AllOf(text.substr(7), Base64Char);
  if (StartsWith(text, "MD5:")) return AllOf(text.substr(4), Md5Char);
  return false;
}

// Splits `head`, "<head> <last>", at its last blank; false when there is none.
bool SplitLast(std::string_view &head, std::string_view &last) {
  const size_t blank = head.rfind(' ');
  if (blank == std::string_view::npos) return false;
  last = head.substr(blank + 1);
  head = head.substr(0, blank);
  return true;
}

// The key part after "ssh2: ": "<TYPE> <fp>", or for a certificate
// "<TYPE>-CERT <fp> ID <key id> (serial <n>) CA <TYPE> <fp>". Fills type and fingerprint.
bool ParseKey(std::string_view text, SshLogin &login) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  login.key_type.assign(text.substr(0, blank));
  if (!AllOf(login.key_type, KeyTypeChar)) return false;
  const std::string_view rest = text.substr(blank + 1);
  const size_t end = rest.find(' ');
  login.fingerprint.assign(rest.substr(0, end));
  if (!IsFingerprint(login.fingerprint)) return false;
  if (!EndsWith(login.key_type, "-CERT")) return end == std::string_view::npos;
  if (end == std::string_view::npos) return false;
  std::string_view head = rest.substr(end);  // the certificate's part
  std::string_view ca_fingerprint, ca_type;
  if (!StartsWith(head, " ID ") || !SplitLast(head, ca_fingerprint) ||
      !IsFingerprint(ca_fingerprint)) {
    return false;
  }
  return SplitLast(head, ca_type) && AllOf(ca_type, KeyTypeChar) && EndsWith(head, ") CA");
}

}  // namespace

bool LooksLikeSshAccepted(const std::string &message) {
  constexpr std::string_view kAccepted = "Accepted ";
  const std::string_view text(message);
  if (!StartsWith(text, kAccepted)) return false;
  const size_t end = text.find(' ', kAccepted.size());
  return end != std::string_view::npos &&
         AllOf(text.substr(kAccepted.size(), end - kAccepted.size()), MethodChar) &&
         text.compare(end, 5, " for ") == 0;
}

std::string EscapeAsSshdLogs(const std::string &text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == ' ' || (byte > ' ' && byte < 0x7f)) {
      escaped += static_cast<char>(byte);
    } else if (const char *c_style = CStyleEscape(byte)) {
      escaped += c_style;
      // A NUL before an octal digit is written whole, so that the digit is not read as its.
      if (byte == 0 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
        escaped += "00";
      }
    } else {
      escaped += '\\';
      escaped += static_cast<char>('0' + (byte >> 6));
      escaped += static_cast<char>('0' + ((byte >> 3) & 7));
      escaped += static_cast<char>('0' + (byte & 7));
    }
  }
  return escaped;
}

std::optional<std::string> UnescapeSshdText(const std::string &text) {
  // Printable ASCII and blanks with no backslash: what sshd writes as it is (the loop
  // below would give the same text and find it written in sshd's escaping).
  bool plain_ascii = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte >= 0x7f || byte == '\\') {
      plain_ascii = false;
      break;
    }
  }
  if (plain_ascii) return text;
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const char c = text[i];
    if (c >= '0' && c <= '7' && i + 2 < text.size() && IsOctal(text[i + 1]) &&
        IsOctal(text[i + 2])) {
      const int value = (c - '0') * 64 + (text[i + 1] - '0') * 8 + (text[i + 2] - '0');
      if (value > 0xff) return std::nullopt;
      plain += static_cast<char>(value);
      i += 2;
    } else if (const char byte = CStyleByte(c); byte != 1) {
      plain += byte;
    } else {
      return std::nullopt;
    }
  }
  // Only what sshd writes: each byte in the one form that its escaping gives it.
  if (EscapeAsSshdLogs(plain) != text) return std::nullopt;
  return plain;
}

std::optional<SshLogin> ParseSshAccepted(const std::string &message) {
  if (!LooksLikeSshAccepted(message)) return std::nullopt;
  const size_t marker = message.find(" ssh2");
  if (marker == std::string::npos || message.find(" ssh2", marker + 1) != std::string::npos) {
    return std::nullopt;  // " ssh2" more than once
  }

  const std::string_view text(message);
  SshLogin login;
  // "Accepted <method> for <user> from <address> port <port>": the method has no blank
  // and ends the fixed beginning; the port, the address and their words end the text;
  // the user name is all that lies between, blanks and " from " included.
  const size_t method_end = message.find(' ', 9);
  login.method.assign(text.substr(9, method_end - 9));
  const size_t user_begin = method_end + 5;  // after " for "
  std::string_view head = text.substr(0, marker);
  std::string_view word;
  if (!SplitLast(head, word)) return std::nullopt;
  login.port.assign(word);
  if (!IsPortNumber(login.port)) return std::nullopt;
  if (!SplitLast(head, word) || word != "port") return std::nullopt;
  if (!SplitLast(head, word)) return std::nullopt;
  login.address.assign(word);
  if (!IsIpv4Address(login.address) && !IsIpv6Address(login.address)) return std::nullopt;
  if (!SplitLast(head, word) || word != "from") return std::nullopt;
  if (head.size() <= user_begin) return std::nullopt;
  login.logged_user.assign(head.substr(user_begin));
  auto user = UnescapeSshdText(login.logged_user);
  if (!user || user->empty() || user->find('\0') != std::string::npos) return std::nullopt;
  login.user = std::move(*user);

  const std::string_view tail = text.substr(marker + 5);
  const bool keyed = login.method == "publickey" || login.method == "hostbased";
  if (!keyed) return tail.empty() ? std::optional<SshLogin>(login) : std::nullopt;
  if (!StartsWith(tail, ": ") || !ParseKey(tail.substr(2), login)) return std::nullopt;
  return login;
}

}  // namespace login_watch
