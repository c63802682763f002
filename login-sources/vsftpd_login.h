// vsftpd's line of a successful login, as it writes it to the journal with
// syslog_enable=YES in /etc/vsftpd.conf (without it, to /var/log/vsftpd.log only):
//   [alice] OK LOGIN: Client "::ffff:203.0.113.9"
//   [alice] OK LOGIN: Client "2001:db8::7"
// (listen_ipv6=YES, Debian's default, gives an IPv4 client's address IPv4-mapped). The
// line comes from vsftpd's root process in vsftpd.service; the session's lines after the
// login ("OK DOWNLOAD: ...") carry the user's uid.
#pragma once

#include <string>

#include "source_table.h"

namespace login_watch {

// Whether `message` begins as such a line: "[", then "] OK LOGIN: Client \"" after it.
bool LooksLikeVsftpdLogin(const std::string &message);

// Takes a MESSAGE that begins so; gives the login: the user all between the first "["
// and the first "] OK LOGIN: Client \"", not empty; the address all up to the next "\"",
// an IPv4 or IPv6 address, which ends the text. An anonymous login (", anon password
// ..." after the address: the client's text) is kOther; any other text kUnreadable.
// Raises nothing but std::bad_alloc.
SourceReading ReadVsftpdLogin(const std::string &message);

}  // namespace login_watch
