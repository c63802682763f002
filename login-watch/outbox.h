// The outbox: the alerts that are not yet delivered everywhere they go, in the file
// "outbox" of the state directory, so that an alert survives a crash, a power cut or a
// failing hook from the moment Analyze gave it until every channel has taken it.
//
// The file is JSON Lines, appended to and synced after each line:
//   {"id":"<hex>","alert":{...},"backlog":false}      an alert, as Analyze gave it
//   {"delivered":"<hex>","to":["journal","json"]}     channels that took it (journal,
//                                                     json, hook, mail)
// An alert line may also hold "reason" (why the login was reported, in words) and, for a
// backlog alert, "late_seconds" (how long after the login it was raised); a line without
// them (an earlier build's) is an alert without a reason.
// Once every alert is delivered to every channel the file is emptied. A last line cut
// short by a crash is dropped on opening (it was never synced, so nothing relied on it).
// Any other line that is not one of the two forms above, with their types (an "id" of 32
// hexadecimal digits, an "alert" object, a "backlog" true or false, a "reason" text, a
// "late_seconds" whole number, a "to" list of strings), is named in a message (the file and its
// line number) and kept aside: appended to "outbox.rejected" in the state directory, once, and
// synced before the outbox may be emptied. The file is opened and read as every state file is
// (state_files.h).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "state_files.h"

namespace login_watch {

// Where an alert goes; a set of them is a bit mask.
enum Channel : unsigned {
  kChannelJournal = 1,
  kChannelJson = 2,
  kChannelHook = 4,
  kChannelMail = 8,  // queued for the mail sender (mail_queue.h)
};

struct OutboxAlert {
  std::string id;
  Json::Value alert;  // the plugin's alert object ("label", "args")
  bool backlog = false;
  unsigned delivered = 0;     // channels that took it
  std::string reason;         // why it was raised, in words; empty: not known
  uint64_t late_seconds = 0;  // a backlog alert: raised this long after its login
};

// Owns the open outbox file. Thread-safe: the hook's thread marks its deliveries while
// the analysis adds alerts.
class Outbox {
 public:
  // Opens (creates) "<directory>/outbox", locks it (flock, for as long as the object
  // lives) and reads what it holds; `channels` are the channels this run delivers to: an
  // alert is done once all of those took it. Raises StateError when the file cannot be
  // opened, read or repaired, or another process holds its lock, or is no file of
  // login-watch's own, or larger than kOutboxLimit. The messages about rejected lines go
  // to `say`, or, without one, to standard error as "login-watch: <message>".
  Outbox(const std::string &directory, unsigned channels,
         std::function<void(const std::string &)> say = {});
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
  // The same with the alert's reason and lateness (OutboxAlert), kept beside it.
  OutboxAlert Add(const std::string &id, const Json::Value &alert, bool backlog,
                  const std::string &reason, uint64_t late_seconds);

  // Records that `channels` took the alert `id` (appended and synced); empties the file
  // when nothing is left to deliver. Raises StateError.
  void MarkDelivered(const std::string &id, unsigned channels);

 private:
  void Append(const Json::Value &line);
  void Load(int dir_fd, const std::string &directory);
  void KeepAside(int dir_fd, const std::string &directory,
                 const std::vector<std::pair<size_t, std::string>> &rejected,
                 const std::vector<std::string> &whys);
  void Empty();

  mutable std::mutex mutex_;
  std::function<void(const std::string &)> say_;
  std::string path_;
  unsigned channels_;
  StateDescriptor file_;
  unsigned long long next_order_ = 0;
  std::map<unsigned long long, OutboxAlert> pending_;  // by order of arrival
  std::map<std::string, unsigned long long> order_of_;
};

// A new alert id: 32 hex digits, random. Raises StateError.
std::string NewAlertId();

// The alert's JSON line as --json prints it and the hook reads it: the alert object,
// with "backlog": true added when the login predates the watcher's start, "late" saying
// by how much when that is known ("late by 3 h 12 min: the login predates the watcher's
// start"), and "reason" when the alert has one.
std::string AlertJsonLine(const OutboxAlert &alert);

// One line of the outbox, read: an alert, a delivery, or a line rejected and why.
struct OutboxLine {
  enum class Kind { kAlert, kDelivered, kRejected };
  Kind kind = Kind::kRejected;
  std::string id;             // kAlert: its id; kDelivered: the alert's
  Json::Value alert;          // kAlert
  bool backlog = false;       // kAlert
  std::string reason;         // kAlert: empty when the line has none
  uint64_t late_seconds = 0;  // kAlert
  unsigned to = 0;            // kDelivered: the channels named (unknown names: none)
  std::string why;            // kRejected: what is wrong with it, in words
};

// Reads one line (without its newline). Never raises: JSON that cannot be parsed, nested
// too deep, or of the wrong types is kRejected.
OutboxLine ReadOutboxLine(const std::string &line);

}  // namespace login_watch
