#include "floor_event_reader.h"

#include <json/value.h>

#include <string_view>

namespace bench {
namespace {

constexpr unsigned kAllNeeded = 0xf;

const char *SkipBlanks(const char *at, const char *end) {
  while (at != end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')) ++at;
  return at;
}

// The closing quote of the plain string whose opening quote is at `at`, or nullptr.
const char *ClosingQuote(const char *at, const char *end) {
  if (at == end || *at != '"') return nullptr;
  for (++at; at != end && *at != '"'; ++at) {
    if (*at == '\\') return nullptr;
  }
  return at == end ? nullptr : at;
}

// Where member `key` of the top object (`args` false) or of ARGS goes, if anywhere, and
// its bit of event.needed.
std::string *Slot(FloorEvent &event, std::string_view key, bool args, unsigned &bit) {
  bit = 0;
  if (!args) return key == "UNIXTIME" ? (bit = 1, &event.unixtime) : nullptr;
  if (key == "USER") return bit = 2, &event.user;
  if (key == "UID") return bit = 4, &event.uid;
  if (key == "IP") return bit = 8, &event.ip;
  if (key == "TOKEN") return &event.token;
  if (key == "ISRELAYPATH") return &event.relay;
  if (key == "USERAGENT") return &event.user_agent;
  if (key == "PROTOCOL") return &event.protocol;
  return nullptr;
}

// Takes the string members of `object` (the top object, or ARGS) that have a slot.
void TakeStrings(const Json::Value &object, FloorEvent &event, bool args) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    const char *begin = nullptr;
    const char *end = nullptr;
    const char *name_end = nullptr;
    const char *const name = member.memberName(&name_end);
    unsigned bit = 0;
    std::string *const slot =
        Slot(event, std::string_view(name, static_cast<std::size_t>(name_end - name)), args, bit);
    if (slot != nullptr && member->getString(&begin, &end)) {
      slot->assign(begin, end);  // into the text's own buffer, kept from line to line
      event.needed |= bit;
    }
  }
}

void Clear(FloorEvent &event) {
  for (std::string *text : {&event.unixtime, &event.user, &event.uid, &event.ip, &event.token,
                            &event.relay, &event.user_agent, &event.protocol}) {
    text->clear();
  }
  event.needed = 0;
}

// Reads the object at `at` into `event`; gives the position after it, or nullptr.
const char *ReadObject(const char *at, const char *end, FloorEvent &event, bool args) {
  at = SkipBlanks(at, end);
  if (at == end || *at != '{') return nullptr;
  at = SkipBlanks(at + 1, end);
  if (at != end && *at == '}') return at + 1;
  for (;;) {
    const char *const key_end = ClosingQuote(at, end);
    if (key_end == nullptr) return nullptr;
    const std::string_view key(at + 1, static_cast<std::size_t>(key_end - at - 1));
    at = SkipBlanks(key_end + 1, end);
    if (at == end || *at != ':') return nullptr;
    at = SkipBlanks(at + 1, end);
    if (!args && key == "ARGS" && at != end && *at == '{') {
      at = ReadObject(at, end, event, true);
      if (at == nullptr) return nullptr;
    } else {
      const char *const value_end = ClosingQuote(at, end);
      if (value_end == nullptr) return nullptr;
      unsigned bit = 0;
      if (std::string *slot = Slot(event, key, args, bit)) {
        slot->assign(at + 1, value_end);
        event.needed |= bit;
      }
      at = value_end + 1;
    }
    at = SkipBlanks(at, end);
    if (at == end) return nullptr;
    if (*at == '}') return at + 1;
    if (*at != ',') return nullptr;
    at = SkipBlanks(at + 1, end);
  }
}

}  // namespace

bool ReadWithJsonCpp(Json::CharReader &reader, const char *line, std::size_t length,
                     FloorEvent &event) {
  Json::Value parsed;
  if (!reader.parse(line, line + length, &parsed, nullptr) || !parsed.isObject()) return false;
  const Json::Value *args = parsed.find("ARGS", "ARGS" + 4);
  if (args == nullptr || !args->isObject()) return false;
  Clear(event);
  TakeStrings(parsed, event, false);
  TakeStrings(*args, event, true);
  return event.needed == kAllNeeded;
}

bool ReadWithSmallReader(const char *line, std::size_t length, FloorEvent &event) {
  Clear(event);
  const char *const end = line + length;
  const char *const after = ReadObject(line, end, event, false);
  return after != nullptr && SkipBlanks(after, end) == end && event.needed == kAllNeeded;
}

}  // namespace bench
