// The stages of the plugin's chief source file: event intake, the alert record, the
// detection rules, and their order for one event (DecideLogin). The exported entry point
// that runs them is in entry.cpp.
#include "abnormal_login.h"

#include <json/writer.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "decimal_time.h"
#include "geo/country_lookup.h"
#include "geo/local_address.h"
#include "history_format/learning_window.h"
#include "log_lines.h"
#include "log_text.h"
#include "store/login_history.h"
#include "store/login_recorder.h"

namespace abnormal_login {
namespace {

// ---- Intake ---------------------------------------------------------------------------

// The member `name` of the object `object`, or null; one lookup.
const Json::Value *FindMember(const Json::Value &object, const char *name) {
  return object.find(name, name + std::strlen(name));
}

// The member `name` of the object `object` when it is a string, else null.
const Json::Value *StringMember(const Json::Value &object, const char *name) {
  const Json::Value *member = FindMember(object, name);
  return member != nullptr && member->isString() ? member : nullptr;
}

// The bytes of a string value, NUL bytes included, without a copy.
std::string_view TextOf(const Json::Value &string_value) {
  const char *begin = nullptr;
  const char *end = nullptr;
  string_value.getString(&begin, &end);
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// The most bytes intake takes in each text of an event, far beyond what a real login
// gives (a user id or a time has at most 20 digits, an address at most 45 characters, a
// user name some dozens of bytes, a token or a user agent a few kilobytes), so that no
// value is stored, read back by each later query of the user and copied into an alert
// at any size. An event with a longer text is invalid.
constexpr size_t kShortTextLimit = 1024;      // UNIXTIME, UID, IP, PROTOCOL, ISRELAYPATH
constexpr size_t kUserLimit = 4 * 1024;       // USER
constexpr size_t kLongTextLimit = 64 * 1024;  // TOKEN, USERAGENT

// The members of an event that intake takes, each looked up once: the required ones and
// the optional texts, null when missing or not a string ("ARGS" null when missing or no
// object).
struct EventMembers {
  const Json::Value *args = nullptr;
  const Json::Value *unixtime = nullptr;
  const Json::Value *user = nullptr;
  const Json::Value *uid = nullptr;
  const Json::Value *ip = nullptr;
  const Json::Value *token = nullptr;
  const Json::Value *user_agent = nullptr;
  const Json::Value *protocol = nullptr;
  const Json::Value *is_relaypath = nullptr;
};

// A text that intake takes, its limit, and whether a NUL byte makes the event invalid.
// USER, UID, IP and TOKEN say who logged in from where, and no real name, id, address or
// token holds a NUL; the stored ones reach the statements as C strings, which end at it
// (two tokens that differ after it would be one, a user id would become another user's).
// USERAGENT and PROTOCOL are only copied into the alert and ISRELAYPATH is only compared
// whole, so they are taken byte for byte, NUL included; the time conversion stops at a
// NUL anyway.
struct TextRule {
  const Json::Value *EventMembers::*member;
  size_t limit;
  bool nul_refused;
};
constexpr TextRule kTextRules[] = {
    {&EventMembers::unixtime, kShortTextLimit, false},
    {&EventMembers::user, kUserLimit, true},
    {&EventMembers::uid, kShortTextLimit, true},
    {&EventMembers::ip, kShortTextLimit, true},
    {&EventMembers::token, kLongTextLimit, true},
    {&EventMembers::user_agent, kLongTextLimit, false},
    {&EventMembers::protocol, kShortTextLimit, false},
    {&EventMembers::is_relaypath, kShortTextLimit, false},
};

// kTextTooLong when a text of the event that intake takes is over its limit, kNulByte
// when one holds a NUL byte where one is refused, else kPassed. Members that are absent
// or not strings pass: the shape checks decide about those. Reads each text in place,
// without a copy.
IntakeCheck CheckTextLimits(const EventMembers &found) {
  for (const TextRule &rule : kTextRules) {
    const Json::Value *member = found.*rule.member;
    if (member == nullptr) continue;
    const std::string_view text = TextOf(*member);
    if (text.size() > rule.limit) return IntakeCheck::kTextTooLong;
    if (rule.nul_refused && text.find('\0') != std::string_view::npos) {
      return IntakeCheck::kNulByte;
    }
  }
  return IntakeCheck::kPassed;
}

// Every string in `value` capped at kLoggedValueCap bytes, so that one long member
// cannot push the others out of the line.
void CapStrings(Json::Value &value) {
  if (value.isString()) {
    const std::string_view text = TextOf(value);
    if (text.size() > kLoggedValueCap) value = CappedText(text, kLoggedValueCap);
  } else if (value.isArray() || value.isObject()) {
    for (Json::Value &member : value) CapStrings(member);
  }
}

// The event as one line for the log: compact JSON with the login token masked (tokens
// are credentials), each string capped, the whole capped, and what JSON leaves as it is
// but is no printable text (DEL, C1 controls, bytes of invalid UTF-8) escaped.
std::string LoggableEvent(const Json::Value &event) {
  Json::Value shown = event;
  CapStrings(shown);
  const Json::Value *args = event.isObject() ? FindMember(event, "ARGS") : nullptr;
  if (args != nullptr && args->isObject() && FindMember(*args, "TOKEN") != nullptr) {
    shown["ARGS"]["TOKEN"] = kMaskedSecret;
  }
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;  // characters as they are, invalid bytes left to the escaping
  std::string line;
  AppendLoggable(line, Json::writeString(compact, shown), LoggedForm::kJson, kLoggedEventCap);
  return line;
}

// Finds the members; gives the first check that fails when a required one is missing or
// not of its type, else kPassed.
IntakeCheck FindMembers(const Json::Value &event, EventMembers &found) {
  if (!event.isObject()) return IntakeCheck::kNotAnObject;
  found.args = FindMember(event, "ARGS");
  if (found.args == nullptr || !found.args->isObject()) return IntakeCheck::kNoArgs;
  const Json::Value &args = *found.args;
  found.unixtime = StringMember(event, "UNIXTIME");
  found.user = StringMember(args, "USER");
  found.uid = StringMember(args, "UID");
  found.ip = StringMember(args, "IP");
  found.token = StringMember(args, "TOKEN");
  found.user_agent = StringMember(args, "USERAGENT");
  found.protocol = StringMember(args, "PROTOCOL");
  found.is_relaypath = StringMember(args, "ISRELAYPATH");
  if (found.unixtime == nullptr) return IntakeCheck::kNoUnixtime;
  if (found.user == nullptr) return IntakeCheck::kNoUser;
  if (found.uid == nullptr) return IntakeCheck::kNoUid;
  if (found.ip == nullptr) return IntakeCheck::kNoIp;
  return IntakeCheck::kPassed;
}

// What the checks of the address and the time texts found, for the event to carry.
struct CheckedTexts {
  AddressFamily family = AddressFamily::kNotAnAddress;
  uint64_t time = 0;
};

// The checks of the address and the time texts, in the order intake makes them; fills
// `checked` as far as they got. The address checks see the text only up to a NUL byte:
// CheckTextLimits has refused an address with one before.
IntakeCheck CheckTexts(const std::string &ip, const std::string &timestamp, CheckedTexts &checked) {
  checked.family = FamilyOf(ip);
  if (checked.family == AddressFamily::kNotAnAddress) return IntakeCheck::kIpNoAddress;
  const DecimalTime time = ConvertDecimalTime(timestamp);
  if (time.error == EINVAL) return IntakeCheck::kTimeNoDigit;
  if (time.error == ERANGE || !IsStorableTime(timestamp)) return IntakeCheck::kTimeOutOfRange;
  if (HasFractionOrExponent(timestamp)) return IntakeCheck::kTimeNotWhole;
  checked.time = time.value;
  return IntakeCheck::kPassed;
}

// The text of an optional member, empty when it is absent or not a string.
std::string OptionalText(const Json::Value *member) {
  return member != nullptr ? member->asString() : std::string();
}

// ---- Detection rules --------------------------------------------------------------------

// The learning window (history_format/learning_window.h): a login fewer than
// kLearningWindow seconds after the user's first login is inside it, so
// kLearningWindowBound is the largest difference still inside; a login exactly
// kLearningWindow seconds after it is the first one judged.
constexpr uint64_t kLearningWindow = kLearningWindowSeconds;
constexpr uint64_t kLearningWindowBound = kLearningWindow - 1;
constexpr char kRelayMarker[] = "YES";

// Whether a login at `time` falls inside the learning window that starts at `first_login`:
// the kLearningWindow seconds from it, counted modulo 2^64. A login dated before the
// first login is outside, so it is judged like a late one; only a window that itself
// reaches past 2^64 - 1 (a first login stored by an earlier build as a negative text,
// which converts near 2^64) wraps on to the times from 0 up to its end.
bool InsideLearningWindow(uint64_t time, uint64_t first_login) {
  if (time >= first_login) return time - first_login <= kLearningWindowBound;
  const uint64_t window_end = first_login + kLearningWindowBound;  // modulo 2^64
  const bool window_wraps = window_end < first_login;
  return window_wraps && time <= window_end;
}

}  // namespace

IntakeCheck CheckLoginEvent(const Json::Value &event, LoginEvent &login) {
  EventMembers found;
  IntakeCheck check = FindMembers(event, found);
  // The limits come first, before any text is copied into the record.
  if (check == IntakeCheck::kPassed) check = CheckTextLimits(found);
  const bool complete = check == IntakeCheck::kPassed;
  std::string ip = complete ? found.ip->asString() : std::string();
  std::string timestamp = complete ? found.unixtime->asString() : std::string();
  // A time that does not convert is no time: rejected here, before it can be stored as
  // the user's first login, where it would fail every later event of the user; so is
  // one that the history would store as a real number and read back as another time, and
  // one that it would store as another number than the one converted here.
  CheckedTexts checked;
  if (complete) check = CheckTexts(ip, timestamp, checked);
  if (check != IntakeCheck::kPassed) return check;
  login.user = found.user->asString();
  login.uid = found.uid->asString();
  login.timestamp = std::move(timestamp);
  login.ip = std::move(ip);
  login.time = checked.time;
  login.family = checked.family;
  login.token = OptionalText(found.token);
  login.user_agent = OptionalText(found.user_agent);
  login.protocol = OptionalText(found.protocol);
  login.is_relaypath = OptionalText(found.is_relaypath);
  return IntakeCheck::kPassed;
}

IntakeCheck ReadLoginEvent(const Json::Value &event, LoginEvent &login) {
  const IntakeCheck check = CheckLoginEvent(event, login);
  if (check != IntakeCheck::kPassed) {
    LogMessage(MessageId::kInvalidEvent, "Invalid event [%s]", LoggableEvent(event).c_str());
  }
  return check;
}

void ReportAlert(const LoginEvent &login, Json::Value &result) {
  result = Json::Value(Json::arrayValue);
  Json::Value alert(Json::objectValue);
  alert["label"] = "AbnormalLogin";
  alert["args"] = Json::Value(Json::objectValue);
  Json::Value &args = alert["args"];
  args["user"] = login.user;
  args["uid"] = login.uid;
  args["timestamp"] = login.timestamp;
  args["ip"] = login.ip;
  if (!login.token.empty()) args["token"] = login.token;
  if (!login.user_agent.empty()) args["user_agent"] = login.user_agent;
  if (!login.protocol.empty()) args["protocol"] = login.protocol;
  if (!login.country_code.empty()) args["country_code"] = login.country_code;
  result.append(std::move(alert));
}

Decision ApplyDetectionRules(const LoginEvent &login, uint64_t first_login_time,
                             const StatementRunner &runner, Json::Value &result) {
  if (InsideLearningWindow(login.time, first_login_time)) {
    Decision learning{DecisionKind::kLearning};
    learning.seconds_left = kLearningWindow - (login.time - first_login_time);  // modulo 2^64
    return learning;
  }
  if (login.is_relaypath == kRelayMarker) return Decision{DecisionKind::kRelay};

  // A login with a token is known by its address or its token, one without by its
  // country; one with neither is never reported.
  FoundRow known;
  DecisionKind known_kind;
  if (!login.token.empty()) {
    known = KnowsSource(runner, login);
    known_kind = known.id == 0          ? DecisionKind::kKnownSource
                 : known.ip == login.ip ? DecisionKind::kKnownByAddress
                                        : DecisionKind::kKnownByToken;
  } else if (!login.country_code.empty()) {
    known = KnowsCountry(runner, login);
    known_kind = DecisionKind::kKnownByCountry;
  } else {
    return Decision{DecisionKind::kNoTokenNoCountry};
  }
  if (!known.found) {
    ReportAlert(login, result);
    return Decision{DecisionKind::kAlert};
  }
  Decision decision{known_kind};
  decision.row_id = known.id;
  return decision;
}

Decision DecideStoredLogin(const StatementRunner &runner, const LoginEvent &login,
                           Json::Value &result) {
  // From here the login is recorded on every way out, before the connection closes.
  const LoginRecorder recorder(runner, login);
  const std::optional<uint64_t> first_login_time = TrackFirstLogin(runner, login);
  if (!first_login_time) return Decision{DecisionKind::kFirstLogin};  // now stored
  return ApplyDetectionRules(login, *first_login_time, runner, result);
}

Decision DecideLogin(const Json::Value &event, const CountryDatabases *countries,
                     const StatementRunner *runner, Json::Value &result, LoginEvent *seen) {
  LoginEvent login;  // intake, then the local test, the country lookup and the store
  const IntakeCheck check = ReadLoginEvent(event, login);
  if (check != IntakeCheck::kPassed) {
    Decision invalid{DecisionKind::kInvalid};
    invalid.invalid = check;
    return invalid;
  }
  // Raises, before any file is opened, for an address that the local test cannot judge.
  if (seen != nullptr) *seen = login;
  if (IsLocalAddress(login.ip, login.family)) return Decision{DecisionKind::kLocal};
  login.country_code = CountryOf(login.ip, login.family, countries);
  if (seen != nullptr) seen->country_code = login.country_code;
  if (runner != nullptr) return DecideStoredLogin(*runner, login, result);
  const LoginHistory history;  // set up; its connection closes on every way out
  return DecideStoredLogin(history.Runner(), login, result);
}

}  // namespace abnormal_login
