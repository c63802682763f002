#include "alert_journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <memory>
#include <vector>

#include "decision_words.h"

namespace login_watch {
namespace {

std::string Arg(const Json::Value &alert, const char *name) {
  const Json::Value &args = alert["args"];
  if (!args.isObject() || !args[name].isString()) return std::string();
  return args[name].asString();
}

}  // namespace

std::string AlertMessage(const Json::Value &alert) {
  std::string text = "abnormal login: " + Arg(alert, "user");
  const std::string uid = Arg(alert, "uid");
  if (!uid.empty()) text += " (uid " + uid + ")";
  text += " from " + Arg(alert, "ip");
  const std::string country = Arg(alert, "country_code");
  if (!country.empty()) text += ", " + country;
  const std::string protocol = Arg(alert, "protocol");
  if (!protocol.empty()) text += ", over " + protocol;
  return text;
}

std::string AlertJournalMessage(const OutboxAlert &alert) {
  std::string text = AlertMessage(alert.alert);
  if (!alert.reason.empty()) text += ": " + alert.reason;
  if (alert.backlog && alert.late_seconds > 0) {
    text += "; " + alert_reason::LateText(alert.late_seconds);
  }
  return text;
}

int SendAlertToJournal(const OutboxAlert &alert) {
  const bool test =
      alert.alert.isObject() && alert.alert["test"].isBool() && alert.alert["test"].asBool();
  std::vector<std::string> fields = {
      std::string("MESSAGE_ID=") + kAlertMessageId,
      "SYSLOG_IDENTIFIER=login-watch",
      "PRIORITY=4",
      "MESSAGE=" + std::string(test ? "[test] " : "") + AlertJournalMessage(alert),
  };
  const struct {
    const char *field;
    const char *member;
  } members[] = {
      {"ALERT_USER", "user"},
      {"ALERT_UID", "uid"},
      {"ALERT_IP", "ip"},
      {"ALERT_TIMESTAMP", "timestamp"},
      {"ALERT_TOKEN", "token"},
      {"ALERT_COUNTRY_CODE", "country_code"},
      {"ALERT_PROTOCOL", "protocol"},
      {"ALERT_USER_AGENT", "user_agent"},
  };
  for (const auto &member : members) {
    std::string value = Arg(alert.alert, member.member);
    if (value.empty()) continue;
    if (member.member == std::string("token")) value = alert_reason::ShownToken(value);
    fields.push_back(std::string(member.field) + "=" + value);
  }
  if (!alert.reason.empty()) fields.push_back("ALERT_REASON=" + alert.reason);
  if (alert.backlog) fields.push_back("ALERT_BACKLOG=1");
  if (alert.backlog && alert.late_seconds > 0) {
    fields.push_back("ALERT_LATE_SECONDS=" + std::to_string(alert.late_seconds));
  }
  if (test) fields.push_back("ALERT_TEST=1");
  fields.push_back("ALERT_ID=" + alert.id);
  std::vector<iovec> parts;
  for (std::string &field : fields) parts.push_back({field.data(), field.size()});
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace login_watch

namespace login_watch {

std::set<std::string> AlertsInJournal(const std::vector<std::string> &ids,
                                      const std::function<void()> &tick) {
  std::set<std::string> found;
  if (ids.empty()) return found;
  sd_journal *journal = nullptr;
  if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) return found;
  const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> owner(journal, &sd_journal_close);
  const std::string message_id = std::string("MESSAGE_ID=") + kAlertMessageId;
  for (const std::string &id : ids) {
    const std::string match = "ALERT_ID=" + id;
    sd_journal_flush_matches(journal);
    if (sd_journal_add_match(journal, match.data(), match.size()) >= 0 &&
        sd_journal_add_match(journal, message_id.data(), message_id.size()) >= 0 &&
        sd_journal_seek_tail(journal) >= 0 && sd_journal_previous(journal) > 0) {
      found.insert(id);
    }
    if (tick) tick();
  }
  return found;
}

}  // namespace login_watch
