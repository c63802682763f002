/*
 * Recognises and parses the smtpd line that names a SASL user. A cheap test looks for the queue
 * id, the client marker and a user name marker somewhere after it. The reader repeats that test,
 * then moves one position from field to field in fixed order, and the first field that does not
 * fit makes the text unreadable rather than no login.
 */
#include "postfix_login.h"

#include <algorithm>
#include <utility>

#include "network_address.h"

namespace login_watch {
namespace {

constexpr char kClient[] = ": client=";
constexpr char kUsername[] = ", sasl_username=";

bool QueueIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool HostNameChar(char c) { return QueueIdChar(c) || c == '.' || c == '-' || c == '_'; }

bool MechanismChar(char c) { return QueueIdChar(c) || c == '-' || c == '_'; }

// Where ": client=" ends after the queue id at the start; 0 when the text does not begin so.
size_t AfterClient(const std::string &message) {
  size_t at = 0;
  while (at < message.size() && QueueIdChar(message[at])) ++at;
  // Zero can mean failure because a match ends at 10 or later: one id character and the nine of
  // the marker. For "EAA29AAA5A7: client=" the result is 20.
  if (at == 0 || message.compare(at, sizeof kClient - 1, kClient) != 0) return 0;
  return at + sizeof kClient - 1;
}

}  // namespace

bool LooksLikePostfixSaslLogin(const std::string &message) {
  const size_t at = AfterClient(message);
  return at != 0 && message.find(kUsername, at) != std::string::npos;
}

SourceReading ReadPostfixSaslLogin(const std::string &message) {
  // After this test AfterClient cannot return 0, so the position below is past the marker.
  if (!LooksLikePostfixSaslLogin(message)) return SourceReading();
  size_t at = AfterClient(message);
  const size_t open = message.find('[', at);
  if (open == std::string::npos || open == at) return UnreadableReading("no client=NAME[ADDR]");
  if (!std::all_of(message.begin() + at, message.begin() + open, HostNameChar)) {
    return UnreadableReading("the client's name is no host name");
  }
  const size_t close = message.find(']', open);
  if (close == std::string::npos) return UnreadableReading("no client=NAME[ADDR]");
  std::string address = message.substr(open + 1, close - open - 1);
  if (!IsIpv4Address(address) && !IsIpv6Address(address)) {
    return UnreadableReading("the client's address is no IP address");
  }
  at = close + 1;
  // close + 1 is at most the text's length, where compare still works and simply finds no colon.
  if (message.compare(at, 1, ":") == 0) {  // smtpd_client_port_logging = yes
    const size_t port_end = message.find(',', at);
    if (port_end == std::string::npos || !IsPortNumber(message.substr(at + 1, port_end - at - 1))) {
      return UnreadableReading("the client's port is no port number");
    }
    // The position stays on the comma because the next marker begins with it.
    at = port_end;
  }
  const std::string method_marker = ", sasl_method=";
  if (message.compare(at, method_marker.size(), method_marker) != 0) {
    return UnreadableReading("no sasl_method= after the client");
  }
  at += method_marker.size();
  const size_t method_end = message.find(',', at);
  if (method_end == std::string::npos || method_end == at ||
      !std::all_of(message.begin() + at, message.begin() + method_end, MechanismChar)) {
    return UnreadableReading("no SASL mechanism as sasl_method");
  }
  at = method_end;
  // The first test accepted this marker anywhere after the client; here it must follow the
  // mechanism directly.
  if (message.compare(at, sizeof kUsername - 1, kUsername) != 0) {
    return UnreadableReading("no sasl_username= after sasl_method");
  }
  at += sizeof kUsername - 1;
  size_t user_end = message.size();
  for (const char *next : {", sasl_sender=", ", orig_queue_id=", ", orig_client="}) {
    // find gives npos for a missing marker, so the minimum keeps the nearest one or the end of the
    // text. A comma alone does not end the name: "a,b, sasl_sender=c" gives "a,b".
    user_end = std::min(user_end, message.find(next, at));
  }
  std::string user = message.substr(at, user_end - at);
  if (user.empty() || user.find('\0') != std::string::npos) {
    return UnreadableReading("an empty sasl_username");
  }
  SourceReading reading;
  reading.kind = SourceReading::Kind::kLogin;
  reading.user = std::move(user);
  reading.address = std::move(address);
  return reading;
}

}  // namespace login_watch
