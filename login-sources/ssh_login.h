// sshd's line for a successful login, as OpenSSH writes it at LogLevel INFO:
//   Accepted <method> for <user> from <address> port <port> ssh2[: <key>]
// where <key> is "<TYPE> <fingerprint>" for publickey and hostbased, and for a
// certificate "<TYPE>-CERT <fingerprint> ID <key id> (serial <n>) CA <TYPE> <fingerprint>".
// sshd passes every line it logs through strnvis(3) with VIS_CSTYLE, VIS_NL, VIS_TAB and
// VIS_OCTAL (OpenSSH's log.c): a backslash is written "\\", a newline, carriage return,
// backspace, bell, vertical tab, tab, form feed and NUL as "\n", "\r", "\b", "\a", "\v",
// "\t", "\f" and "\0" ("\000" before an octal digit), and every other byte that is no
// printable ASCII character or blank as three octal digits: "jörg" is logged
// "j\303\266rg" and "DOM\alice" "DOM\\alice".
#pragma once

#include <optional>
#include <string>

namespace login_watch {

struct SshLogin {
  std::string method;       // "password", "publickey", "keyboard-interactive/pam", ...
  std::string user;         // the account's name, sshd's escaping undone
  std::string logged_user;  // the name as sshd wrote it
  std::string address;      // IPv4 or IPv6 text, as sshd logged it
  std::string port;         // decimal text
  std::string key_type;     // "ED25519", "RSA-CERT", ...; empty without a key
  std::string fingerprint;  // "SHA256:<base64>" of the key (of the certified key for a
                            // certificate), as ssh-keygen -lf prints it; empty without one
};

// Takes an entry's MESSAGE; gives the login when the text is exactly such a line and
// nothing otherwise (a failure, another daemon's text, a malformed or ambiguous line).
// The parse is strict: the method has no blank; the address and port are the last words
// before " ssh2", which occurs once, so that a user name or key id that contains "from ...
// port ..." cannot move the address; the user name is all that lies between " for " and
// " from <address>", blanks included (sshd writes blanks as they are), and must be
// written in sshd's escaping, which is undone; it is not empty and holds no NUL; the
// address must be an IPv4 or IPv6 address and the port a number; publickey and hostbased
// need their key, other methods must end at "ssh2". Raises nothing but std::bad_alloc.
std::optional<SshLogin> ParseSshAccepted(const std::string &message);

// Whether `message` begins as sshd's line of an accepted login, "Accepted <method> for ":
// a cheap test of the text alone, made before the entry's trusted fields are looked at
// and before the line is parsed. ("Accepted key ..." and "Accepted certificate ID ..." of
// LogLevel VERBOSE do not.)
bool LooksLikeSshAccepted(const std::string &message);

// `text` as sshd logs it, in the escaping above.
std::string EscapeAsSshdLogs(const std::string &text);
// The text that sshd escaped into `text`; nothing when `text` is not what sshd's escaping
// gives for any text (a raw byte that it escapes, an escape it does not write, "\101" for
// "A"). Raises nothing but std::bad_alloc.
std::optional<std::string> UnescapeSshdText(const std::string &text);

}  // namespace login_watch
