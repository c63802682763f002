#include "outbox.h"

#include <fcntl.h>
#include <json/reader.h>
#include <sys/file.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "cli_program.h"
#include "compact_json.h"
#include "decision_words.h"
#include "state_calls.h"
#include "state_error.h"
#include "state_files.h"

namespace login_watch {
namespace {

using compact_json::CompactJson;

const char *const kChannelNames[] = {"journal", "json", "hook", "mail"};
constexpr unsigned kChannelCount = 4;
constexpr char kOutbox[] = "outbox";
constexpr char kRejected[] = "outbox.rejected";
// The messages about rejected lines at one opening; the rest are counted.
constexpr size_t kRejectedSaid = 10;
// Deeper than any line the outbox holds (an alert's arguments are two levels down).
constexpr int kNestingLimit = 32;

Json::Value ChannelList(unsigned channels) {
  Json::Value list(Json::arrayValue);
  for (unsigned bit = 0; bit < kChannelCount; ++bit) {
    if (channels & (1u << bit)) list.append(kChannelNames[bit]);
  }
  return list;
}

std::string NewId() {
  sd_id128_t id;
  if (sd_id128_randomize(&id) < 0) throw StateError("cannot make an alert id");
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

// An alert id as NewId makes it: 32 lowercase hexadecimal digits.
bool IsAlertId(const Json::Value &value) {
  if (!value.isString()) return false;
  const std::string text = value.asString();
  if (text.size() != 32) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

OutboxLine Rejected(const char *why) {
  OutboxLine line;
  line.why = why;
  return line;
}

}  // namespace

OutboxLine ReadOutboxLine(const std::string &text) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kNestingLimit;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
      return Rejected("not JSON");
    }
  } catch (const Json::Exception &) {  // nested past the limit
    return Rejected("not JSON (nested too deep)");
  }
  if (!value.isObject()) return Rejected("not a JSON object");
  OutboxLine line;
  if (value.isMember("alert")) {
    if (!IsAlertId(value["id"])) return Rejected("an alert whose \"id\" is not an alert id");
    if (!value["alert"].isObject()) return Rejected("an alert whose \"alert\" is not an object");
    const Json::Value &backlog = value["backlog"];
    if (!backlog.isNull() && !backlog.isBool()) {
      return Rejected("an alert whose \"backlog\" is not true or false");
    }
    const Json::Value &reason = value["reason"];
    if (!reason.isNull() && !reason.isString()) {
      return Rejected("an alert whose \"reason\" is not a text");
    }
    const Json::Value &late = value["late_seconds"];
    if (!late.isNull() && !late.isUInt64()) {
      return Rejected("an alert whose \"late_seconds\" is not a whole number of seconds");
    }
    line.kind = OutboxLine::Kind::kAlert;
    line.id = value["id"].asString();
    line.alert = value["alert"];
    line.backlog = backlog.isBool() && backlog.asBool();
    if (reason.isString()) line.reason = reason.asString();
    if (late.isUInt64()) line.late_seconds = late.asUInt64();
    return line;
  }
  if (value.isMember("delivered")) {
    if (!IsAlertId(value["delivered"])) {
      return Rejected("a delivery whose \"delivered\" is not an alert id");
    }
    const Json::Value &to = value["to"];
    if (!to.isArray()) return Rejected("a delivery whose \"to\" is not a list of channels");
    for (const Json::Value &name : to) {
      if (!name.isString()) return Rejected("a delivery whose \"to\" is not a list of channels");
      for (unsigned bit = 0; bit < kChannelCount; ++bit) {
        if (name.asString() == kChannelNames[bit]) line.to |= 1u << bit;
      }
    }
    line.kind = OutboxLine::Kind::kDelivered;
    line.id = value["delivered"].asString();
    return line;
  }
  return Rejected("neither an alert nor a delivery");
}

std::string NewAlertId() { return NewId(); }

std::string AlertJsonLine(const OutboxAlert &alert) {
  Json::Value line = alert.alert;
  if (line.isObject()) {
    if (alert.backlog) line["backlog"] = true;
    if (alert.backlog && alert.late_seconds > 0) {
      line["late"] = alert_reason::LateText(alert.late_seconds);
    }
    if (!alert.reason.empty()) line["reason"] = alert.reason;
  }
  return CompactJson(line);
}

Outbox::Outbox(const std::string &directory, unsigned channels,
               std::function<void(const std::string &)> say)
    : say_(std::move(say)), path_(directory + "/" + kOutbox), channels_(channels) {
  if (!say_) say_ = [](const std::string &text) { cli::Say(stderr, "login-watch", text); };
  const StateDescriptor dir = OpenStateDirectory(directory);
  file_ =
      OpenStateFile(dir.get(), directory, kOutbox, O_RDWR | O_CREAT | O_APPEND, 0600, kOutboxLimit);
  // One watcher per state directory: a second would interleave its lines with ours.
  if (flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    throw StateError(path_ + (error == EWOULDBLOCK
                                  ? " is in use by another login-watch"
                                  : ": cannot lock: " + std::string(std::strerror(error))));
  }
  Load(dir.get(), directory);
  SyncStateDirectory(dir.get(), directory);
}

Outbox::~Outbox() = default;

void Outbox::Load(int dir_fd, const std::string &directory) {
  const std::string text = ReadStateFile(file_.get(), path_, kOutboxLimit);
  // A line cut short by a crash: dropped, so that the next line starts clean.
  const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  if (end != text.size() &&
      (StateTruncate(file_.get(), static_cast<off_t>(end)) != 0 || StateSync(file_.get()) != 0)) {
    throw StateError("cannot repair " + path_ + ": " + std::strerror(errno));
  }
  std::vector<std::pair<size_t, std::string>> rejected;  // line number, text
  std::vector<std::string> whys;
  size_t begin = 0;
  for (size_t number = 1; begin < end; ++number) {
    const size_t newline = text.find('\n', begin);
    std::string raw = text.substr(begin, newline - begin);
    begin = newline + 1;
    OutboxLine line = ReadOutboxLine(raw);
    if (line.kind == OutboxLine::Kind::kAlert && order_of_.count(line.id) != 0) {
      line = OutboxLine();
      line.why = "an alert whose id an earlier line gave";
    }
    switch (line.kind) {
      case OutboxLine::Kind::kAlert: {
        OutboxAlert alert{line.id, std::move(line.alert),  line.backlog,
                          0,       std::move(line.reason), line.late_seconds};
        order_of_[alert.id] = next_order_;
        pending_[next_order_++] = std::move(alert);
        break;
      }
      case OutboxLine::Kind::kDelivered: {
        const auto found = order_of_.find(line.id);
        if (found != order_of_.end()) pending_[found->second].delivered |= line.to;
        break;
      }
      case OutboxLine::Kind::kRejected:
        rejected.emplace_back(number, std::move(raw));
        whys.push_back(line.why);
        break;
    }
  }
  if (!rejected.empty()) KeepAside(dir_fd, directory, rejected, whys);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((it->second.delivered & channels_) == channels_) {
      order_of_.erase(it->second.id);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (pending_.empty() && end > 0) Empty();
}

// Appends each rejected line that "outbox.rejected" does not hold yet (a line stays in
// the outbox until it is emptied, so a restart finds it again) and syncs it, then says
// which lines they were.
void Outbox::KeepAside(int dir_fd, const std::string &directory,
                       const std::vector<std::pair<size_t, std::string>> &rejected,
                       const std::vector<std::string> &whys) {
  const std::string aside = directory + "/" + kRejected;
  bool created = false;
  const StateDescriptor file = OpenStateFile(
      dir_fd, directory, kRejected, O_RDWR | O_CREAT | O_APPEND, 0600, kOutboxLimit, &created);
  const std::string kept = "\n" + ReadStateFile(file.get(), aside, kOutboxLimit);
  std::string more;
  std::set<std::string> added;
  for (const auto &[number, raw] : rejected) {
    if (kept.find("\n" + raw + "\n") != std::string::npos || !added.insert(raw).second) continue;
    more += raw + "\n";
  }
  if (kept.size() - 1 + more.size() > static_cast<size_t>(kOutboxLimit)) {
    throw StateError("cannot keep " + std::to_string(rejected.size()) + " rejected lines of " +
                     path_ + " aside: " + aside + " would be larger than " +
                     std::to_string(kOutboxLimit) + " bytes");
  }
  if (!more.empty()) {
    WriteStateFile(file.get(), aside, more);
    if (StateDataSync(file.get()) != 0) {
      throw StateError("cannot sync " + aside + ": " + std::strerror(errno));
    }
  }
  if (created) SyncStateDirectory(dir_fd, directory);
  for (size_t i = 0; i < rejected.size() && i < kRejectedSaid; ++i) {
    say_(path_ + " line " + std::to_string(rejected[i].first) + ": " + whys[i] +
         "; the line is kept in " + aside);
  }
  if (rejected.size() > kRejectedSaid) {
    say_(path_ + ": " + std::to_string(rejected.size() - kRejectedSaid) +
         " more lines rejected; they are kept in " + aside);
  }
}

void Outbox::Empty() {
  if (StateTruncate(file_.get(), 0) != 0 || StateSync(file_.get()) != 0) {
    throw StateError("cannot empty " + path_ + ": " + std::strerror(errno));
  }
}

void Outbox::Append(const Json::Value &value) {
  const std::string line = CompactJson(value) + "\n";
  // Where the line starts: a failed append is cut off there again, so that a part of it
  // neither spoils the next line nor stays as a line that was never synced.
  const off_t start = lseek(file_.get(), 0, SEEK_END);
  try {
    WriteStateFile(file_.get(), path_, line);
    if (StateDataSync(file_.get()) != 0) {
      throw StateError("cannot sync " + path_ + ": " + std::strerror(errno));
    }
  } catch (const StateError &) {
    // When the cut fails too, the next line may be spoilt: Load keeps it aside.
    const bool cut = start >= 0 && StateTruncate(file_.get(), start) == 0;
    static_cast<void>(cut);
    throw;
  }
}

std::vector<OutboxAlert> Outbox::Pending() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OutboxAlert> alerts;
  for (const auto &entry : pending_) alerts.push_back(entry.second);
  return alerts;
}

size_t Outbox::PendingCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

OutboxAlert Outbox::Add(const Json::Value &alert, bool backlog) {
  return Add(NewId(), alert, backlog);
}

OutboxAlert Outbox::Add(const std::string &id, const Json::Value &alert, bool backlog) {
  return Add(id, alert, backlog, std::string(), 0);
}

OutboxAlert Outbox::Add(const std::string &id, const Json::Value &alert, bool backlog,
                        const std::string &reason, uint64_t late_seconds) {
  const std::lock_guard<std::mutex> lock(mutex_);
  OutboxAlert record{id, alert, backlog, 0, reason, late_seconds};
  Json::Value line(Json::objectValue);
  line["id"] = record.id;
  line["alert"] = alert;
  line["backlog"] = backlog;
  if (!reason.empty()) line["reason"] = reason;
  if (late_seconds > 0) line["late_seconds"] = Json::Value::UInt64(late_seconds);
  Append(line);
  order_of_[record.id] = next_order_;
  pending_[next_order_++] = record;
  return record;
}

void Outbox::MarkDelivered(const std::string &id, unsigned channels) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = order_of_.find(id);
  if (found == order_of_.end()) return;
  Json::Value line(Json::objectValue);
  line["delivered"] = id;
  line["to"] = ChannelList(channels);
  Append(line);
  OutboxAlert &alert = pending_[found->second];
  alert.delivered |= channels;
  if ((alert.delivered & channels_) != channels_) return;
  pending_.erase(found->second);
  order_of_.erase(found);
  if (pending_.empty()) Empty();
}

}  // namespace login_watch
