// The outbox: the alerts that are not yet delivered everywhere they go, in the file
// "outbox" of the state directory, so that an alert survives a crash, a power cut or a
// failing hook from the moment Analyze gave it until every channel has taken it.
//
// The file is JSON Lines, appended to and synced after each line:
//   {"id":"<hex>","alert":{...},"backlog":false}      an alert, as Analyze gave it
//   {"delivered":"<hex>","to":["journal","json"]}     channels that took it
// Once every alert is delivered to every channel the file is emptied. A last line cut
// short by a crash is dropped on opening (it was never synced, so nothing relied on it).
#pragma once

#include <json/value.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace login_watch {

// Where an alert goes; a set of them is a bit mask.
enum Channel : unsigned {
  kChannelJournal = 1,
  kChannelJson = 2,
  kChannelHook = 4,
};

struct OutboxAlert {
  std::string id;
  Json::Value alert;  // the plugin's alert object ("label", "args")
  bool backlog = false;
  unsigned delivered = 0;  // channels that took it
};

// Owns the open outbox file. Thread-safe: the hook's thread marks its deliveries while
// the analysis adds alerts.
class Outbox {
 public:
  // Opens (creates) "<directory>/outbox", locks it (flock, for as long as the object
  // lives) and reads what it holds; `channels` are the channels this run delivers to: an
  // alert is done once all of those took it. Raises StateError when the file cannot be
  // opened, read or repaired, or another process holds its lock.
  Outbox(const std::string &directory, unsigned channels);
  ~Outbox();
  Outbox(const Outbox &) = delete;
  Outbox &operator=(const Outbox &) = delete;

  // The alerts not yet done, oldest first.
  std::vector<OutboxAlert> Pending() const;
  size_t PendingCount() const;

  // Appends `alert` and syncs the file before returning; gives the stored record.
  // Raises StateError.
  OutboxAlert Add(const Json::Value &alert, bool backlog);
  // The same under the id `id` (from NewAlertId), given before the alert is kept, so
  // that what it was sent with elsewhere names it. A raise leaves the file as it was
  // (what was written of the line is cut off again), so that a later Add of the same id
  // keeps the alert once.
  OutboxAlert Add(const std::string &id, const Json::Value &alert, bool backlog);

  // Records that `channels` took the alert `id` (appended and synced); empties the file
  // when nothing is left to deliver. Raises StateError.
  void MarkDelivered(const std::string &id, unsigned channels);

 private:
  void Append(const Json::Value &line);
  void Load();

  mutable std::mutex mutex_;
  std::string path_;
  unsigned channels_;
  int fd_ = -1;
  unsigned long long next_order_ = 0;
  std::map<unsigned long long, OutboxAlert> pending_;  // by order of arrival
  std::map<std::string, unsigned long long> order_of_;
};

// A new alert id: 32 hex digits, random. Raises StateError.
std::string NewAlertId();

// The alert's JSON line as --json prints it and the hook reads it: the alert object,
// with "backlog": true added when the login predates the watcher's start.
std::string AlertJsonLine(const OutboxAlert &alert);

}  // namespace login_watch
