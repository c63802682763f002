#include "login_sources.h"

#include <json/writer.h>

#include "login_event.h"
#include "smb_login.h"
#include "ssh_login.h"

namespace login_watch {
namespace {

bool WrittenBy(const JournalEntry &entry, const std::string &unit) {
  return entry.uid == "0" && entry.unit == unit;
}

}  // namespace

EntryVerdict JudgeEntry(const JournalEntry &entry, const SourceSettings &settings) {
  EntryVerdict verdict;
  const uint64_t seconds = entry.realtime_usec / 1000000;
  if (settings.ssh) {
    if (const auto ssh = ParseSshAccepted(entry.message)) {
      if (!WrittenBy(entry, settings.ssh_unit)) {
        verdict.kind = EntryKind::kForged;
        return verdict;
      }
      verdict.kind = EntryKind::kLogin;
      verdict.login = {ssh->user, ssh->address, settings.ssh_token ? ssh->fingerprint : "", "SSH",
                       seconds};
      return verdict;
    }
  }
  if (settings.smb) {
    if (const auto smb = ParseSmbAuthentication(entry.message)) {
      if (!WrittenBy(entry, settings.smb_unit)) {
        verdict.kind = EntryKind::kForged;
        return verdict;
      }
      verdict.kind = EntryKind::kLogin;
      verdict.login = {smb->user, smb->address, "", "SMB", seconds};
    }
  }
  return verdict;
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
