#include "smb_login.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>

#include "network_address.h"

namespace login_watch {
namespace {

// The address of "ipv4:A.B.C.D:PORT" or "ipv6:ADDR:PORT"; empty when malformed.
std::string RemoteAddress(const std::string &text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || !IsPortNumber(text.substr(colon + 1))) return std::string();
  const std::string prefix = text.substr(0, 5);
  const std::string address = text.substr(5, colon < 5 ? 0 : colon - 5);
  if (prefix == "ipv4:" && IsIpv4Address(address)) return address;
  if (prefix == "ipv6:" && IsIpv6Address(address)) return address;
  return std::string();
}

const Json::Value *Member(const Json::Value &object, const char *name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::char_traits<char>::length(name));
}

std::string StringMember(const Json::Value &object, const char *name) {
  const Json::Value *value = Member(object, name);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

}  // namespace

std::optional<SmbLogin> ParseSmbAuthentication(const std::string &message) {
  // Most entries of smbd are other texts: only a candidate pays for the JSON parse.
  if (message.find("\"Authentication\"") == std::string::npos) return std::nullopt;
  const size_t open = message.find_first_not_of(" \t");
  if (open == std::string::npos || message[open] != '{') return std::nullopt;

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value record;
  std::string error;
  const char *begin = message.data() + open;
  if (!reader->parse(begin, message.data() + message.size(), &record, &error)) return std::nullopt;
  if (StringMember(record, "type") != "Authentication") return std::nullopt;
  const Json::Value *authentication = Member(record, "Authentication");
  if (authentication == nullptr) return std::nullopt;
  if (StringMember(*authentication, "status") != "NT_STATUS_OK") return std::nullopt;

  SmbLogin login;
  login.user = StringMember(*authentication, "becameAccount");
  login.address = RemoteAddress(StringMember(*authentication, "remoteAddress"));
  if (login.user.empty() || login.address.empty()) return std::nullopt;
  return login;
}

}  // namespace login_watch
