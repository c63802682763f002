/*
 * Finds the fixed text between user and address in a vsftpd line, cuts out both parts around it
 * and accepts them as a login only if the address is valid and nothing follows its closing quote.
 */
#include "vsftpd_login.h"

#include <utility>

#include "network_address.h"

namespace login_watch {
namespace {

constexpr char kMarker[] = "] OK LOGIN: Client \"";

}  // namespace

bool LooksLikeVsftpdLogin(const std::string &message) {
  return !message.empty() && message[0] == '[' && message.find(kMarker, 1) != std::string::npos;
}

SourceReading ReadVsftpdLogin(const std::string &message) {
  SourceReading reading;
  if (!LooksLikeVsftpdLogin(message)) return reading;
  const size_t marker = message.find(kMarker, 1);
  std::string user = message.substr(1, marker - 1);
  if (user.empty() || user.find('\0') != std::string::npos)
    return UnreadableReading("an empty user");
  // sizeof counts the closing NUL, hence the - 1. In a line for [alice] the marker is at 6 and 20
  // long, so the address begins at 26.
  const size_t begin = marker + sizeof kMarker - 1;
  const size_t end = message.find('"', begin);
  if (end == std::string::npos) return UnreadableReading("the client's address is not ended");
  std::string address = message.substr(begin, end - begin);
  if (!IsIpv4Address(address) && !IsIpv6Address(address)) {
    return UnreadableReading("the client's address is no IP address");
  }
  if (end + 1 != message.size()) {
    // `reading` still has its default kind, kOther, here.
    if (message.compare(end + 1, 16, ", anon password ") == 0) return reading;  // anonymous
    return UnreadableReading("text after the client's address");
  }
  reading.kind = SourceReading::Kind::kLogin;
  reading.user = std::move(user);
  reading.address = std::move(address);
  return reading;
}

}  // namespace login_watch
