#include "outbox.h"

#include <fcntl.h>
#include <json/reader.h>
#include <sys/file.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cursor_file.h"
#include "login_sources.h"
#include "state_error.h"

namespace login_watch {
namespace {

const char *const kChannelNames[] = {"journal", "json", "hook"};

Json::Value ChannelList(unsigned channels) {
  Json::Value list(Json::arrayValue);
  for (unsigned bit = 0; bit < 3; ++bit) {
    if (channels & (1u << bit)) list.append(kChannelNames[bit]);
  }
  return list;
}

unsigned ChannelMask(const Json::Value &list) {
  unsigned channels = 0;
  if (!list.isArray()) return 0;
  for (const Json::Value &name : list) {
    for (unsigned bit = 0; bit < 3; ++bit) {
      if (name.isString() && name.asString() == kChannelNames[bit]) channels |= 1u << bit;
    }
  }
  return channels;
}

std::string NewId() {
  sd_id128_t id;
  if (sd_id128_randomize(&id) < 0) throw StateError("cannot make an alert id");
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

}  // namespace

std::string NewAlertId() { return NewId(); }

std::string AlertJsonLine(const OutboxAlert &alert) {
  Json::Value line = alert.alert;
  if (alert.backlog && line.isObject()) line["backlog"] = true;
  return CompactJson(line);
}

Outbox::Outbox(const std::string &directory, unsigned channels)
    : path_(directory + "/outbox"), channels_(channels) {
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw StateError("cannot open " + path_ + ": " + std::strerror(errno));
  // One watcher per state directory: a second would interleave its lines with ours.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd_);
    throw StateError(path_ + (error == EWOULDBLOCK
                                  ? " is in use by another login-watch"
                                  : ": cannot lock: " + std::string(std::strerror(error))));
  }
  try {
    Load();
    SyncDirectory(directory);
  } catch (...) {
    close(fd_);
    throw;
  }
}

Outbox::~Outbox() { close(fd_); }

void Outbox::Load() {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw StateError("cannot read " + path_ + ": " + std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // A line cut short by a crash: dropped, so that the next line starts clean.
  const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  if (end != text.size() && (ftruncate(fd_, static_cast<off_t>(end)) != 0 || fsync(fd_) != 0)) {
    throw StateError("cannot repair " + path_ + ": " + std::strerror(errno));
  }
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  size_t begin = 0;
  while (begin < end) {
    const size_t newline = text.find('\n', begin);
    Json::Value line;
    std::string error;
    const bool parsed =
        reader->parse(text.data() + begin, text.data() + newline, &line, &error) && line.isObject();
    begin = newline + 1;
    if (!parsed) continue;
    if (line.isMember("alert") && line["id"].isString()) {
      OutboxAlert alert{line["id"].asString(), line["alert"], line["backlog"].asBool(), 0};
      order_of_[alert.id] = next_order_;
      pending_[next_order_++] = std::move(alert);
    } else if (line["delivered"].isString()) {
      const auto found = order_of_.find(line["delivered"].asString());
      if (found != order_of_.end()) pending_[found->second].delivered |= ChannelMask(line["to"]);
    }
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((it->second.delivered & channels_) == channels_) {
      order_of_.erase(it->second.id);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (pending_.empty() && end > 0 && (ftruncate(fd_, 0) != 0 || fsync(fd_) != 0)) {
    throw StateError("cannot empty " + path_ + ": " + std::strerror(errno));
  }
}

void Outbox::Append(const Json::Value &value) {
  const std::string line = CompactJson(value) + "\n";
  // Where the line starts: a failed append is cut off there again, so that a part of it
  // neither spoils the next line nor stays as a line that was never synced.
  const off_t start = lseek(fd_, 0, SEEK_END);
  const auto fail = [&](const char *what) {
    const int error = errno;
    // When the cut fails too, the next line may be spoilt: Load skips it.
    const bool cut = start >= 0 && ftruncate(fd_, start) == 0;
    static_cast<void>(cut);
    throw StateError(std::string("cannot ") + what + " " + path_ + ": " + std::strerror(error));
  };
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t put = write(fd_, line.data() + written, line.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("write");
    written += static_cast<size_t>(put);
  }
  if (fdatasync(fd_) != 0) fail("sync");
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
  const std::lock_guard<std::mutex> lock(mutex_);
  OutboxAlert record{id, alert, backlog, 0};
  Json::Value line(Json::objectValue);
  line["id"] = record.id;
  line["alert"] = alert;
  line["backlog"] = backlog;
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
  if (pending_.empty() && (ftruncate(fd_, 0) != 0 || fsync(fd_) != 0)) {
    throw StateError("cannot empty " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace login_watch
