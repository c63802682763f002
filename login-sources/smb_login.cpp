/*
 * Turns one message into a login, a record of another kind or the reason why it can't be read.
 * ReadSmbAuthentication runs the cheap tests of look, size, encoding and nesting before the JSON
 * parser. From the parsed tree it takes type, status, user and address in that order, so a failed
 * login is set aside before its user and address are judged.
 */
#include "smb_login.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>

#include "network_address.h"

namespace login_watch {
namespace {

// The address of "ipv4:A.B.C.D:PORT" or "ipv6:ADDR:PORT"; empty when malformed.
std::string RemoteAddress(const std::string &text) {
  const size_t colon = text.rfind(':');
  // For "ipv4:445" the last colon is at 4, and the length colon - 5 below would wrap round.
  if (colon == std::string::npos || colon < 5 || !IsPortNumber(text.substr(colon + 1))) {
    return std::string();
  }
  const std::string prefix = text.substr(0, 5);
  const std::string address = text.substr(5, colon - 5);
  if (prefix == "ipv4:" && IsIpv4Address(address)) return address;
  if (prefix == "ipv6:" && IsIpv6Address(address)) return address;
  return std::string();
}

// The result points into `object` and must not outlive it. The type test comes first because
// JsonCpp's find raises an error on, say, a string or an array.
const Json::Value *Member(const Json::Value &object, const char *name) {
  if (!object.isObject()) return nullptr;
  return object.find(name, name + std::char_traits<char>::length(name));
}

// Whether `text` is valid UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(const std::string &text) {
  const auto *at = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = at + text.size();
  while (at != end) {
    const unsigned char lead = *at++;
    if (lead < 0x80) continue;
    int more = 0;
    unsigned long point = 0;
    // The leads c0 and c1 could begin only overlong forms. For c3 b6 the lead gives 3, and the
    // loop makes (3 << 6) | 0x36 = 0xf6.
    if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1, point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2, point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3, point = lead & 0x07;
    } else {
      return false;
    }
    if (end - at < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((at[i] & 0xc0) != 0x80) return false;
      point = (point << 6) | (at[i] & 0x3f);
    }
    at += more;
    if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return false;
    }
  }
  return true;
}

// The deepest nesting of objects and arrays in the JSON text, strings skipped; it stops
// counting past `limit`. A cheap bound taken before the parser sees the text.
int NestingDepth(const std::string &text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // The text {"a":[1]} gives 2; with a limit of 8, a ninth open bracket returns 9 at once.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

SmbReading Unreadable(std::string problem) {
  SmbReading record;
  record.kind = SmbReading::Kind::kUnreadable;
  record.problem = std::move(problem);
  return record;
}

// A string member: true with `text` set when `name` is a string; false when it is absent
// or null (`text` empty); nothing when it is of another type.
std::optional<bool> StringMember(const Json::Value &object, const char *name, std::string &text) {
  text.clear();
  const Json::Value *value = Member(object, name);
  if (value == nullptr || value->isNull()) return false;
  if (!value->isString()) return std::nullopt;
  text = value->asString();
  return true;
}

}  // namespace

bool LooksLikeSmbAuthentication(const std::string &message) {
  const size_t open = message.find_first_not_of(" \t");
  return open != std::string::npos && message[open] == '{' &&
         message.find("\"Authentication\"") != std::string::npos;
}

SmbReading ReadSmbAuthentication(const std::string &message) {
  if (!LooksLikeSmbAuthentication(message)) return SmbReading();
  if (message.size() > kSmbRecordMaxBytes) {
    return Unreadable("a record of " + std::to_string(message.size()) + " bytes (at most " +
                      std::to_string(kSmbRecordMaxBytes) + " are read)");
  }
  if (!IsUtf8(message)) return Unreadable("a record that is not valid UTF-8");
  if (NestingDepth(message, kSmbRecordMaxDepth) > kSmbRecordMaxDepth) {
    return Unreadable("a record nested deeper than " + std::to_string(kSmbRecordMaxDepth));
  }

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Must follow strictMode, which sets a stackLimit of its own. JsonCpp counts scalars too: a
  // number inside eight nested arrays is the ninth level, hence the + 1.
  builder.settings_["stackLimit"] = kSmbRecordMaxDepth + 1;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value record;
  std::string error;
  const char *begin = message.data() + message.find_first_not_of(" \t");
  bool parsed = false;
  try {
    parsed = reader->parse(begin, message.data() + message.size(), &record, &error);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &raised) {  // JsonCpp raises past its limits
    error = raised.what();
  }
  if (!parsed) {
    // Keeps the first two lines of the error, joined by a blank below. Without a newline, npos + 1
    // is 0, the second search fails as well and the whole text stays.
    const size_t line_end = error.find('\n', error.find('\n') + 1);
    std::string first = error.substr(0, line_end);
    for (char &c : first) {
      if (c == '\n') c = ' ';
    }
    return Unreadable("no JSON record (" + first + ")");
  }

  std::string type;
  if (!StringMember(record, "type", type).has_value())
    return Unreadable("a \"type\" that is no text");
  // An absent or null type has left `type` empty and ends here as kOther.
  if (type != "Authentication") return SmbReading();
  const Json::Value *authentication = Member(record, "Authentication");
  if (authentication == nullptr || !authentication->isObject()) {
    return Unreadable("an \"Authentication\" member that is no object");
  }
  std::string status;
  if (!StringMember(*authentication, "status", status).has_value()) {
    return Unreadable("a \"status\" that is no text");
  }
  if (status != "NT_STATUS_OK") return SmbReading();

  SmbReading login;
  std::string remote;
  const auto account = StringMember(*authentication, "becameAccount", login.login.user);
  // The order matters: *account may be read only once `account` is known to hold a value.
  if (!account || !*account || login.login.user.empty()) {
    return Unreadable("a successful authentication without a \"becameAccount\" text");
  }
  // value_or(false) treats a member of the wrong type like an absent one; the address is assigned
  // only when `remote` was a string.
  if (!StringMember(*authentication, "remoteAddress", remote).value_or(false) ||
      (login.login.address = RemoteAddress(remote)).empty()) {
    return Unreadable(
        "a successful authentication without a \"remoteAddress\" of the form "
        "ipv4:ADDRESS:PORT or ipv6:ADDRESS:PORT");
  }
  login.kind = SmbReading::Kind::kLogin;
  return login;
}

// Gives nothing for both kOther and kUnreadable, so the reason in `problem` is lost here.
std::optional<SmbLogin> ParseSmbAuthentication(const std::string &message) {
  SmbReading record = ReadSmbAuthentication(message);
  if (record.kind != SmbReading::Kind::kLogin) return std::nullopt;
  return std::move(record.login);
}

}  // namespace login_watch
