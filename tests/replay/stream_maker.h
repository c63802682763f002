// Random streams of login events for the backtest's tests: valid, malformed, local,
// relay, first logins, logins at the learning window's edges, new and known sources,
// with and without tokens and countries; the same seed gives the same lines.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "history_format/learning_window.h"

namespace replay_test {

inline constexpr uint64_t kStreamWindow = abnormal_login::kLearningWindowSeconds;
static_assert(kStreamWindow == 14 * 24 * 60 * 60, "the learning window is 14 days");

// Makes the lines of a stream; the same seed gives the same lines.
class StreamMaker {
 public:
  explicit StreamMaker(uint64_t seed) : random_(seed) {}

  std::vector<std::string> Lines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back(Line());
    return lines;
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return Below(100) < static_cast<size_t>(percent); }
  template <typename T>
  const T &Pick(const std::vector<T> &from) {
    return from[Below(from.size())];
  }

  // Texts that reach the store in odd ways: one user as "7" and "007" (the same integer
  // key), one that is no number, quotes and non-ASCII in tokens.
  // New users keep coming, so that first logins happen all along.
  std::string Uid() {
    if (Chance(5)) return std::to_string(2000 + users_++);
    if (users_ > 0 && Chance(30)) return std::to_string(2000 + Below(users_));
    return Pick<std::string>({"1001", "1002", "1003", "1004", "7", "007", "u9"});
  }

  std::string Address() {
    static const std::vector<std::string> kPublic = {
        "192.0.2.10",  "192.0.2.77",       "198.51.100.5", "198.51.100.6",
        "203.0.113.9", "203.0.113.200",    "8.8.8.8",      "9.9.9.9",
        "2001:db8::1", "2001:db8:8000::5", "2001:db9::1"};  // 9.9.9.9 and 2001:db9::1 have no
                                                            // record
    static const std::vector<std::string> kLocal = {"192.168.1.5", "10.1.2.3", "127.0.0.1",
                                                    "fe80::1"};
    return Chance(8) ? Pick(kLocal) : Pick(kPublic);
  }

  std::string Time() {
    clock_ += Below(30000);
    uint64_t time = clock_;
    // The learning window's edges around the first login of the stream's first user.
    switch (Below(40)) {
      case 0: time = kStart + kStreamWindow - 1; break;
      case 1: time = kStart + kStreamWindow; break;
      case 2: time = kStart - 1; break;  // before the first login: judged as late
      default: break;
    }
    switch (Below(50)) {
      case 0: return " " + std::to_string(time);  // what strtoul takes too
      case 1: return std::to_string(time) + "s";
      default: return std::to_string(time);
    }
  }

  Json::Value Event() {
    Json::Value event(Json::objectValue);
    event["TYPE"] = "login";
    event["UNIXTIME"] = first_ ? std::to_string(kStart) : Time();
    Json::Value &args = event["ARGS"] = Json::Value(Json::objectValue);
    args["USER"] = "user";
    args["UID"] = first_ ? std::string("1001") : Uid();
    args["IP"] = Address();
    first_ = false;
    if (!Chance(12)) args["TOKEN"] = Pick<std::string>({"tk-a", "tk-b", "tk-c", "t'k", "tk-é", ""});
    if (Chance(6)) args["ISRELAYPATH"] = Pick<std::string>({"YES", "YES", "yes", "NO"});
    if (Chance(50)) args["PROTOCOL"] = Pick<std::string>({"SMB", "HTTPS"});
    if (Chance(30)) args["USERAGENT"] = "agent";
    return event;
  }

  // One of the ways an event fails intake, or a line that is no JSON.
  std::string Malformed(Json::Value event) {
    switch (Below(10)) {
      case 0: event.removeMember("ARGS"); break;
      case 1: event["ARGS"]["IP"] = "192.0.2.300"; break;
      case 2: event["UNIXTIME"] = 1700000000; break;
      case 3: event["UNIXTIME"] = "soon"; break;
      case 4: event["UNIXTIME"] = "18446744073709551616"; break;
      case 5: event["ARGS"]["UID"] = 1001; break;
      case 6: event["ARGS"].removeMember("USER"); break;
      case 7: return "[1, 2]";
      case 8: return "{\"UNIXTIME\": ";
      default: event["ARGS"] = "text"; break;
    }
    return Text(event);
  }

  static std::string Text(const Json::Value &event) {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    return Json::writeString(compact, event);
  }

  std::string Line() {
    if (Chance(1)) return "";
    if (Chance(2)) return "{\"UNIXTIME\": ";
    const Json::Value event = Event();
    return Chance(6) ? Malformed(event) : Text(event);
  }

  static constexpr uint64_t kStart = 1700000000;
  std::mt19937_64 random_;
  uint64_t clock_ = kStart;
  bool first_ = true;
  size_t users_ = 0;
};

// The lines from `from` to `to` (not included), each with its newline.
inline std::string Joined(const std::vector<std::string> &lines, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += lines[i] + "\n";
  return text;
}

}  // namespace replay_test
