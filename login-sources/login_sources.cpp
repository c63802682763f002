/*
 * Decides which entries are logins of the enabled sources and builds the plugin's event from them.
 * The settings start as one choice per table row, and the option functions change them before
 * entries are judged. JudgeEntry then picks the first enabled source whose text test holds, checks
 * the entry's trusted fields, and only then parses the text. The resulting Login goes to
 * LoginEvent for a new JSON value or to FillLoginEvent for a reused one. The state shared between
 * calls is the table of uids already found, which a mutex guards.
 */
#include "login_sources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "account_uid.h"
#include "login_event.h"
#include "network_address.h"

namespace login_watch {
namespace {

bool IsNumber(const std::string &text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether journald's own fields say that the daemon of `choice` wrote `entry`; sets
// `problem` when that cannot be told (the trusted account cannot be looked up).
bool WrittenBy(const JournalEntry &entry, const SourceChoice &choice, std::string &problem) {
  const char *comm = choice.source->comm;
  // Unit and process are compared before the account, so entries from elsewhere never cost a
  // lookup in the passwd database.
  if (entry.unit != choice.unit || (*comm != '\0' && entry.comm != comm)) return false;
  if (IsNumber(choice.trusted_account)) return entry.uid == choice.trusted_account;
  try {
    const std::optional<std::string> uid = TrustedUid(choice.trusted_account);
    // An account that does not exist gives false with problem left empty, which JudgeEntry takes
    // as a forgery; a failed lookup fills problem and makes the entry unreadable instead.
    return uid && entry.uid == *uid;
  } catch (const std::system_error &error) {
    problem = error.what();
    return false;
  }
}

// Sets `slot` to the string `text`, keeping the string it holds when it is that text
// already (a login's protocol, a user's name and uid seen before).
void SetText(Json::Value &slot, const std::string &text) {
  const char *begin = nullptr;
  const char *end = nullptr;
  // getString fails on a slot that holds no string, such as the null of a member just created, so
  // that slot gets the new text. Comparing by length and bytes also keeps texts with a NUL byte
  // apart.
  if (slot.getString(&begin, &end) && static_cast<size_t>(end - begin) == text.size() &&
      std::memcmp(begin, text.data(), text.size()) == 0) {
    return;
  }
  Json::Value value(text);
  slot.swapPayload(value);
}

// Whether `name` is a unit name as systemd spells one ("postfix@-.service").
bool IsUnitName(const std::string &name) {
  if (name.empty() || name.size() > 255) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.' ||
                         c == '@' || c == '\\';
    if (!allowed) return false;
  }
  // The last dot needs text on both sides: "postfix@-.service" passes, while ".service" and
  // "postfix." do not.
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < name.size();
}

}  // namespace

SourceSettings::SourceSettings() {
  for (const LoginSource &source : LoginSources()) {
    SourceChoice choice;
    // The choice keeps the row's address, so the table's rows must outlive every settings object.
    choice.source = &source;
    choice.unit = source.default_unit;
    choice.trusted_account = source.trusted_account;
    sources.push_back(std::move(choice));
  }
}

SourceChoice &SourceSettings::Source(const std::string &name) {
  for (SourceChoice &choice : sources) {
    if (name == choice.source->name) return choice;
  }
  throw std::out_of_range("no login source " + name);
}

const SourceChoice &SourceSettings::Source(const std::string &name) const {
  // Casting const away is harmless here because the other overload only searches, and its result
  // goes out as const again.
  return const_cast<SourceSettings *>(this)->Source(name);
}

bool ChooseSources(const std::string &list, SourceSettings &settings) {
  std::vector<bool> chosen(settings.sources.size(), false);
  size_t begin = 0;
  for (;;) {
    const size_t comma = list.find(',', begin);
    // For "ssh,imap" the first round takes "ssh" (begin 0, comma 3) and the second "imap" from 4.
    // Without a further comma, npos - begin is still longer than the rest, so substr stops at the
    // end. A trailing comma leaves an empty name to look up.
    const std::string name = list.substr(begin, comma - begin);
    size_t index = 0;
    while (index < settings.sources.size() && name != settings.sources[index].source->name) {
      ++index;
    }
    if (index == settings.sources.size() || chosen[index]) return false;
    chosen[index] = true;
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  // The switches are written only after the whole list has passed, so a refused list leaves the
  // settings as they were.
  for (size_t index = 0; index < chosen.size(); ++index) settings.sources[index].on = chosen[index];
  return true;
}

bool ChooseSourceUnit(const std::string &assignment, SourceSettings &settings) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = assignment.substr(0, equals);
  const std::string unit = assignment.substr(equals + 1);
  // The source is checked before Source(name) is called, which would throw for an unknown one. A
  // second '=' ends up in the unit and is refused there.
  if (FindLoginSource(name) == nullptr || !IsUnitName(unit)) return false;
  settings.Source(name).unit = unit;
  return true;
}

std::string SourceUnitUsage() {
  return "--unit takes SOURCE=UNIT: one of " + LoginSourceNames(", ") +
         ", and a systemd unit name (smtp=postfix.service)";
}

std::string TrustedSender(const SourceChoice &choice) {
  const std::string &account = choice.trusted_account;
  std::string sender = account == "0"      ? std::string("root")
                       : IsNumber(account) ? "uid " + account
                                           : "user " + account;
  if (*choice.source->comm != '\0') sender += std::string(", process ") + choice.source->comm;
  return sender;
}

std::optional<std::string> TrustedUid(const std::string &account) {
  if (IsNumber(account)) return account;
  static std::mutex mutex;
  static std::map<std::string, std::string> found;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto kept = found.find(account);
    if (kept != found.end()) return kept->second;
  }
  // The lookup runs without the lock, so a slow database does not hold up threads asking for known
  // accounts. Two threads may look up the same name; emplace then keeps the first result.
  std::optional<std::string> uid = AccountUid(account);  // not kept when missing or failed
  if (uid) {
    const std::lock_guard<std::mutex> lock(mutex);
    found.emplace(account, *uid);
  }
  return uid;
}

EntryVerdict JudgeEntry(const JournalEntry &entry, const SourceSettings &settings) {
  // The trust rule comes first: a text is parsed only when the daemon wrote it, so that
  // what a user logs costs a prefix test and is never read further.
  EntryVerdict verdict;
  for (const SourceChoice &choice : settings.sources) {
    if (!choice.on || !choice.source->looks_like(entry.message)) continue;
    verdict.source = choice.source;
    std::string problem;
    if (!WrittenBy(entry, choice, problem)) {
      // An empty problem means that the fields were compared and differ; otherwise the trusted uid
      // could not be determined, and calling the entry forged would be unfounded.
      verdict.kind = problem.empty() ? EntryKind::kForged : EntryKind::kUnreadable;
      verdict.problem = std::move(problem);
      return verdict;
    }
    SourceReading reading = choice.source->read(entry.message);
    if (reading.kind == SourceReading::Kind::kUnreadable) {
      verdict.kind = EntryKind::kUnreadable;
      verdict.problem = std::move(reading.problem);
    } else if (reading.kind == SourceReading::Kind::kLogin) {
      verdict.kind = EntryKind::kLogin;
      // The values follow the order of Login's members. The division drops the fraction:
      // 1700000000999999 µs becomes 1700000000 s. With choice.token off, the token stays empty and
      // the event gets no TOKEN.
      verdict.login = {std::move(reading.user), ClientAddress(reading.address),
                       choice.token ? std::move(reading.token) : std::string(),
                       choice.source->protocol, entry.realtime_usec / 1000000};
    }
    // The first source that recognises the text settles the entry, even when its parser finds no
    // login; later sources are not tried.
    return verdict;
  }
  return verdict;
}

void FillLoginEvent(const Login &login, const std::string &uid, Json::Value &event) {
  // This function writes three members here and at most five in ARGS, so a larger object holds
  // something foreign and is started afresh.
  if (!event.isObject() || event.size() > 3) event = Json::Value(Json::objectValue);
  SetText(event["TYPE"], "login");
  SetText(event["UNIXTIME"], std::to_string(login.unixtime));
  Json::Value &args = event["ARGS"];
  if (!args.isObject() || args.size() > 5) args = Json::Value(Json::objectValue);
  SetText(args["USER"], login.user);
  SetText(args["UID"], uid);
  SetText(args["IP"], login.ip);
  if (login.token.empty()) {
    // A reused event may still carry the previous login's token, which would otherwise be reported
    // for this user.
    args.removeMember("TOKEN");
  } else {
    SetText(args["TOKEN"], login.token);
  }
  if (login.protocol.empty()) {
    args.removeMember("PROTOCOL");
  } else {
    SetText(args["PROTOCOL"], login.protocol);
  }
}

Json::Value LoginEvent(const Login &login, const std::string &uid) {
  plugin_host::LoginEventFields fields;
  fields.user = login.user;
  fields.uid = uid;
  fields.unixtime = std::to_string(login.unixtime);
  fields.ip = login.ip;
  fields.token = login.token;
  fields.protocol = login.protocol;
  Json::Value event = plugin_host::MakeLoginEvent(fields);
  event["TYPE"] = "login";
  return event;
}

std::string DescribeForgery(const JournalEntry &entry) {
  std::string text = entry.message.substr(0, 120);
  for (char &c : text) {
    // Control bytes become spaces after the cut to 120 bytes, so a newline in the logged text
    // cannot split the report line.
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return "_UID=" + entry.uid + " _SYSTEMD_UNIT=" + (entry.unit.empty() ? "(none)" : entry.unit) +
         " SYSLOG_IDENTIFIER=" + entry.syslog_identifier + ": \"" + text + "\"";
}

}  // namespace login_watch
