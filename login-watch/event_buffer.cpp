#include "event_buffer.h"

#include <cstdint>
#include <cstring>

namespace login_watch {
namespace {

// `slot` set to `text`, keeping its string when it is that text already.
void Refill(Json::Value &slot, const char *text, size_t size) {
  const char *begin = nullptr;
  const char *end = nullptr;
  if (slot.getString(&begin, &end) && static_cast<size_t>(end - begin) == size &&
      std::memcmp(begin, text, size) == 0) {
    return;
  }
  Json::Value value(text, text + size);
  slot.swapPayload(value);
}

void Refill(Json::Value &slot, const std::string &text) { Refill(slot, text.data(), text.size()); }

}  // namespace

const Json::Value &EventBuffer::Fill(const Login &login, const std::string &uid) {
  if (login.token.empty() || login.protocol.empty() || !slots_valid_) {
    // The tree's shape may change: FillLoginEvent adds or removes members.
    FillLoginEvent(login, uid, event_);
    slots_valid_ = !login.token.empty() && !login.protocol.empty();
    if (slots_valid_) {
      Json::Value &args = event_["ARGS"];
      slots_ = {&event_["UNIXTIME"], &args["USER"],  &args["UID"],
                &args["IP"],         &args["TOKEN"], &args["PROTOCOL"]};
    }
    return event_;
  }
  char digits[24];  // the time's decimal text, as std::to_string writes it
  char *const end = digits + sizeof digits;
  char *begin = end;
  uint64_t rest = login.unixtime;
  do {
    *--begin = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  Refill(*slots_.unixtime, begin, static_cast<size_t>(end - begin));
  Refill(*slots_.user, login.user);
  Refill(*slots_.uid, uid);
  Refill(*slots_.ip, login.ip);
  Refill(*slots_.token, login.token);
  Refill(*slots_.protocol, login.protocol);
  return event_;
}

}  // namespace login_watch
