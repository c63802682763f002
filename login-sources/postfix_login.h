// Postfix's smtpd line of a message that a client queued after it logged in with SASL
// (submission: master.cf's "submission inet n - y - - smtpd" with
// smtpd_sasl_auth_enable=yes), the only line that names a SASL login's user:
//   EAA29AAA5A7: client=unknown[203.0.113.9], sasl_method=PLAIN, sasl_username=alice
//   E23E6AAA91C: client=mail.example.org[2001:db8::7], sasl_method=PLAIN, sasl_username=alice
// A client that logs in and sends nothing leaves no line with its user. smtpd runs as the
// postfix user in Postfix's unit, where a user's ~/.forward pipe runs too (as the user,
// with any text), and postfix/local quotes such text inside its own root line: the line
// is taken only at its start, and only from smtpd.
#pragma once

#include <string>

#include "source_table.h"

namespace login_watch {

// Whether `message` begins as such a line: a queue id ([0-9A-Za-z]+), ": client=", and
// ", sasl_username=" after it. A "client=" line without SASL (mail from another server)
// does not.
bool LooksLikePostfixSaslLogin(const std::string &message);

// Takes a MESSAGE that begins so; gives the login: "client=NAME[ADDR]" (NAME a host name
// or "unknown", ADDR an IPv4 or IPv6 address, ":PORT" after it with
// smtpd_client_port_logging), then ", sasl_method=M", then ", sasl_username=U" with U all
// up to ", sasl_sender=", ", orig_queue_id=", ", orig_client=" or the end, not empty.
// Any other text of that beginning is kUnreadable. Raises nothing but std::bad_alloc.
SourceReading ReadPostfixSaslLogin(const std::string &message);

}  // namespace login_watch
