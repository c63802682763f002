// One login event refilled for every login: the tree that FillLoginEvent
// (login_sources.h) makes, its members found once and written in place, so that a stream
// of logins costs no member lookup and no allocation for the texts that stay the same.
#pragma once

#include <json/value.h>

#include <string>

#include "login_sources.h"

namespace login_watch {

// Owns its event; not thread-safe.
class EventBuffer {
 public:
  EventBuffer() = default;
  EventBuffer(const EventBuffer &) = delete;
  EventBuffer &operator=(const EventBuffer &) = delete;

  // The event of `login` of the account with `uid`, the same value as LoginEvent(login,
  // uid) gives; valid until the next call. Raises only when memory runs out.
  const Json::Value &Fill(const Login &login, const std::string &uid);
  // The event of the last Fill (null before the first).
  const Json::Value &Event() const { return event_; }

 private:
  // The members of an event with a token and a protocol, inside `event_`: std::map's nodes
  // stay where they are while no member is added or removed, and only FillLoginEvent adds
  // or removes one.
  struct Slots {
    Json::Value *unixtime = nullptr;
    Json::Value *user = nullptr;
    Json::Value *uid = nullptr;
    Json::Value *ip = nullptr;
    Json::Value *token = nullptr;
    Json::Value *protocol = nullptr;
  };
  Json::Value event_;
  Slots slots_;
  bool slots_valid_ = false;
};

}  // namespace login_watch
