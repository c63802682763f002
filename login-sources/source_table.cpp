/*
 * Holds one row per login source and answers lookups, name lists and help text from those rows. A
 * row carries two function pointers, the cheap test and the parse, so a caller can handle each
 * daemon alike. ReadSsh and ReadSmb convert their parsers' own result types to SourceReading; the
 * other rows name their parser directly.
 */
#include "source_table.h"

#include <utility>

#include "dovecot_login.h"
#include "postfix_login.h"
#include "smb_login.h"
#include "ssh_login.h"
#include "vsftpd_login.h"

namespace login_watch {
namespace {

// ParseSshAccepted gives a login or nothing, so this reading is never kOther. The token stays
// empty for a login without a key, such as one by password.
SourceReading ReadSsh(const std::string &message) {
  auto ssh = ParseSshAccepted(message);
  if (!ssh) return UnreadableReading("not sshd's line of an accepted login");
  SourceReading reading;
  reading.kind = SourceReading::Kind::kLogin;
  reading.user = std::move(ssh->user);
  reading.address = std::move(ssh->address);
  reading.token = std::move(ssh->fingerprint);
  return reading;
}

// A kOther record skips both branches and leaves as the default reading, which is kOther too.
SourceReading ReadSmb(const std::string &message) {
  SmbReading smb = ReadSmbAuthentication(message);
  if (smb.kind == SmbReading::Kind::kUnreadable) return UnreadableReading(std::move(smb.problem));
  SourceReading reading;
  if (smb.kind == SmbReading::Kind::kLogin) {
    reading.kind = SourceReading::Kind::kLogin;
    reading.user = std::move(smb.login.user);
    reading.address = std::move(smb.login.address);
  }
  return reading;
}

}  // namespace

SourceReading UnreadableReading(std::string problem) {
  SourceReading reading;
  reading.kind = SourceReading::Kind::kUnreadable;
  reading.problem = std::move(problem);
  return reading;
}

// The table is built once, on the first call, and never changed, so references and pointers to its
// rows stay valid. Each row is filled by position: its values must keep the order of LoginSource's
// fields.
const std::vector<LoginSource> &LoginSources() {
  // clang-format off
  static const std::vector<LoginSource> table = {
    {"ssh", "sshd (OpenSSH)", "SSH", "0", "ssh.service", "", {"sshd"},
     LooksLikeSshAccepted, ReadSsh, {}, "sshd"},
    {"smb", "smbd (Samba)", "SMB", "0", "smbd.service", "", {"smbd"},
     LooksLikeSmbAuthentication, ReadSmb,
     {"in [global] of /etc/samba/smb.conf:", "  logging = systemd",
      "  log level = 1 auth_json_audit:3"}, "smbd"},
    {"imap", "Dovecot 2.3 (imap-login)", "IMAP", "0", "dovecot.service", "", {"dovecot"},
     LooksLikeImapLogin, ReadImapLogin, {"nothing to set on Debian"}, "dovecot"},
    {"pop3", "Dovecot 2.3 (pop3-login)", "POP3", "0", "dovecot.service", "", {"dovecot"},
     LooksLikePop3Login, ReadPop3Login, {"nothing to set on Debian"}, "dovecot"},
    {"smtp", "Postfix submission with SASL (smtpd)", "SMTP", "postfix", "postfix@-.service",
     "smtpd", {"postfix/submission/smtpd", "postfix/smtps/smtpd", "postfix/smtpd"},
     LooksLikePostfixSaslLogin, ReadPostfixSaslLogin,
     {"SASL on (smtpd_sasl_auth_enable=yes); only a login that sends a",
      "message is logged with its user"}, "master"},
    {"ftp", "vsftpd", "FTP", "0", "vsftpd.service", "", {"vsftpd"}, LooksLikeVsftpdLogin,
     ReadVsftpdLogin, {"in /etc/vsftpd.conf:", "  syslog_enable=YES"}, "vsftpd"},
  };
  // clang-format on
  return table;
}

// The match is exact and case-sensitive: "smb" finds a row, "SMB" does not.
const LoginSource *FindLoginSource(const std::string &name) {
  for (const LoginSource &source : LoginSources()) {
    if (name == source.name) return &source;
  }
  return nullptr;
}

std::string LoginSourceNames(const std::string &separator) {
  std::string names;
  for (const LoginSource &source : LoginSources()) {
    // `names` is empty only before the first row, so no separator leads or trails.
    if (!names.empty()) names += separator;
    names += source.name;
  }
  return names;
}

std::string LoginSourcesHelp() {
  std::string text;
  for (const LoginSource &source : LoginSources()) {
    std::string name = source.name;
    // Pads the name to a fixed column, "ssh" to "ssh" and three blanks; a name of more than 6
    // characters would be cut.
    name.resize(6, ' ');
    text += "  " + name + source.protocol + " logins of " + source.daemon + "\n";
    std::string trust = std::string("        written by ") + source.default_unit + " as ";
    const std::string account = source.trusted_account;
    // An account of digits alone is shown as a uid, "0" as "uid 0"; "postfix" becomes "user
    // postfix".
    trust += account.find_first_not_of("0123456789") == std::string::npos ? "uid " + account
                                                                          : "user " + account;
    if (*source.comm != '\0') trust += std::string(", process ") + source.comm;
    text += trust + "\n";
    for (const char *line : source.setup) text += std::string("        ") + line + "\n";
  }
  return text;
}

}  // namespace login_watch
