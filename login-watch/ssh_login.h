// sshd's line for a successful login, as OpenSSH writes it at LogLevel INFO:
//   Accepted <method> for <user> from <address> port <port> ssh2[: <key>]
// where <key> is "<TYPE> <fingerprint>" for publickey and hostbased, and for a
// certificate "<TYPE>-CERT <fingerprint> ID <key id> (serial <n>) CA <TYPE> <fingerprint>".
#pragma once

#include <optional>
#include <string>

namespace login_watch {

struct SshLogin {
  std::string method;  // "password", "publickey", "keyboard-interactive/pam", ...
  std::string user;
  std::string address;      // IPv4 or IPv6 text, as sshd logged it
  std::string port;         // decimal text
  std::string key_type;     // "ED25519", "RSA-CERT", ...; empty without a key
  std::string fingerprint;  // "SHA256:<base64>" of the key (of the certified key for a
                            // certificate), as ssh-keygen -lf prints it; empty without one
};

// Takes an entry's MESSAGE; gives the login when the text is exactly such a line and
// nothing otherwise (a failure, another daemon's text, a malformed or ambiguous line).
// The parse is strict: the user name has no blank; " ssh2" occurs once, so that a user
// name or key id that contains "from ... port ..." cannot move the address; the address
// must be an IPv4 or IPv6 address and the port a number; publickey and hostbased need
// their key, other methods must end at "ssh2". Raises nothing.
std::optional<SshLogin> ParseSshAccepted(const std::string &message);

}  // namespace login_watch
