// Dovecot 2.3's line of a successful IMAP or POP3 login, as its log process writes it to
// the journal (log_path = syslog, the default; login_log_format_elements as shipped):
//   imap-login: Login: user=<alice>, method=PLAIN, rip=203.0.113.9, lip=198.51.100.7, mpid=263,
//   TLS, session=<...> pop3-login: Login: user=<alice>, method=PLAIN, rip=2001:db8::7,
//   lip=2001:db8::7, mpid=296, secured, session=<...>
// Every Dovecot line, the user's own mail process's included ("imap(alice)<263><...>:
// ..."), is written by the one log process (root, dovecot.service): the "imap-login: " or
// "pop3-login: " at the start of the text is what tells a login process's line apart.
#pragma once

#include <string>

#include "source_table.h"

namespace login_watch {

// Whether `message` begins as the login process's line of a login: "imap-login: Login: "
// (LooksLikeImapLogin) or "pop3-login: Login: " (LooksLikePop3Login).
bool LooksLikeImapLogin(const std::string &message);
bool LooksLikePop3Login(const std::string &message);

// Takes a MESSAGE that begins so; gives the login: the user is all between "user=<" and
// the last ">, method=" (a name that reads like the fields after it cannot move them),
// not empty; the method a SASL mechanism's name; the address the "rip=" that follows it,
// an IPv4 or IPv6 address, ended by ", " or the text's end. Any other text of that
// beginning is kUnreadable, a text of another beginning kOther. Raises nothing but
// std::bad_alloc.
SourceReading ReadImapLogin(const std::string &message);
SourceReading ReadPop3Login(const std::string &message);

}  // namespace login_watch
