#include "login_sources.h"

#include <json/writer.h>

#include <cstring>
#include <utility>

#include "login_event.h"
#include "smb_login.h"
#include "ssh_login.h"

namespace login_watch {
namespace {

bool WrittenBy(const JournalEntry &entry, const std::string &unit) {
  return entry.uid == "0" && entry.unit == unit;
}

// Sets `slot` to the string `text`, keeping the string it holds when it is that text
// already (a login's protocol, a user's name and uid seen before).
void SetText(Json::Value &slot, const std::string &text) {
  const char *begin = nullptr;
  const char *end = nullptr;
  if (slot.getString(&begin, &end) && static_cast<size_t>(end - begin) == text.size() &&
      std::memcmp(begin, text.data(), text.size()) == 0) {
    return;
  }
  Json::Value value(text);
  slot.swapPayload(value);
}

}  // namespace

EntryVerdict JudgeEntry(const JournalEntry &entry, const SourceSettings &settings) {
  // The trust rule comes first: a text is parsed only when the daemon wrote it, so that
  // what a user logs costs a prefix test and is never read further.
  EntryVerdict verdict;
  const uint64_t seconds = entry.realtime_usec / 1000000;
  if (settings.ssh && LooksLikeSshAccepted(entry.message)) {
    if (!WrittenBy(entry, settings.ssh_unit)) {
      verdict.kind = EntryKind::kForged;
      return verdict;
    }
    auto ssh = ParseSshAccepted(entry.message);
    if (!ssh) {
      verdict.kind = EntryKind::kUnreadable;
      verdict.problem = "not sshd's line of an accepted login";
      return verdict;
    }
    verdict.kind = EntryKind::kLogin;
    verdict.login = {std::move(ssh->user), std::move(ssh->address),
                     settings.ssh_token ? std::move(ssh->fingerprint) : std::string(), "SSH",
                     seconds};
    return verdict;
  }
  if (settings.smb && LooksLikeSmbAuthentication(entry.message)) {
    if (!WrittenBy(entry, settings.smb_unit)) {
      verdict.kind = EntryKind::kForged;
      return verdict;
    }
    SmbReading smb = ReadSmbAuthentication(entry.message);
    if (smb.kind == SmbReading::Kind::kUnreadable) {
      verdict.kind = EntryKind::kUnreadable;
      verdict.problem = std::move(smb.problem);
    } else if (smb.kind == SmbReading::Kind::kLogin) {
      verdict.kind = EntryKind::kLogin;
      verdict.login = {std::move(smb.login.user), std::move(smb.login.address), "", "SMB", seconds};
    }
  }
  return verdict;
}

void FillLoginEvent(const Login &login, const std::string &uid, Json::Value &event) {
  if (!event.isObject() || event.size() > 3) event = Json::Value(Json::objectValue);
  SetText(event["TYPE"], "login");
  SetText(event["UNIXTIME"], std::to_string(login.unixtime));
  Json::Value &args = event["ARGS"];
  if (!args.isObject() || args.size() > 5) args = Json::Value(Json::objectValue);
  SetText(args["USER"], login.user);
  SetText(args["UID"], uid);
  SetText(args["IP"], login.ip);
  if (login.token.empty()) {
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
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return "_UID=" + entry.uid + " _SYSTEMD_UNIT=" + (entry.unit.empty() ? "(none)" : entry.unit) +
         " SYSLOG_IDENTIFIER=" + entry.syslog_identifier + ": \"" + text + "\"";
}

std::string CompactJson(const Json::Value &value) {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    return compact;
  }();
  return Json::writeString(builder, value);
}

}  // namespace login_watch
