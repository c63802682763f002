/*
 * Keeps alert mails as files in the state directory until sendmail has taken them. QueueMail
 * writes one JSON record per alert, named by its id; SendQueueOnce goes through the records oldest
 * first, composes each mail, runs sendmail, leaves a mark in the sent directory and removes the
 * record. SendUntilEmpty repeats such passes, with growing waits after failures. What passes
 * between these calls lives only in the files, so the order of writes, syncs, renames and removals
 * is what keeps a crash from losing a mail. Records that cannot be used are moved aside so that
 * they do not block the others.
 */
#include "mail_queue.h"

#include <dirent.h>
#include <fcntl.h>
#include <json/reader.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "compact_json.h"
#include "history_database.h"
#include "history_error.h"
#include "hook_runner.h"
#include "login_sources.h"
#include "mail_message.h"
#include "state_calls.h"
#include "state_error.h"
#include "state_files.h"

namespace login_watch {

using compact_json::CompactJson;
namespace {

// 1 MiB (1048576 bytes), applied both when a record is written and when it is read back.
constexpr off_t kMailLimit = off_t{1} << 20;
// The known sources a mail lists, at most.
constexpr int kSourcesShown = 5;
// A temporary file of a queueing older than this was left by a crash.
constexpr int kStaleSeconds = 60;

// Exactly 32 lower-case hex digits, so an id used as a file name holds no slash and no dot, and a
// temporary name, which starts with a dot, never passes.
bool IsId(const std::string &name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads errno, so it has to come before any other call that may change it.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// The subdirectory `name` of the state directory open as `state`, made when missing.
StateDescriptor OpenSubdirectory(int state, const std::string &state_dir, const char *name) {
  bool made = false;
  if (StateMkdirAt(state, name, 0700) == 0) {
    // An existing directory is normal, and so is another process making it first; only a directory
    // made here needs its parent synced.
    made = true;
  } else if (errno != EEXIST) {
    throw StateError(Errno("cannot make " + state_dir + "/" + name));
  }
  // O_NOFOLLOW refuses a symbolic link under this name and O_DIRECTORY anything that is not a
  // directory, so the files stay inside the state directory.
  const int fd = openat(state, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw StateError(Errno("cannot open " + state_dir + "/" + name));
  StateDescriptor dir(fd);
  if (made) SyncStateDirectory(state, state_dir);
  return dir;
}

bool Exists(int dir, const std::string &name) {
  struct stat status {};
  // Any failure of fstatat counts as absent. A symbolic link counts as present, wherever it
  // points.
  return fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string HostName() {
  char name[256] = {};
  // The last byte is left out of the size and stays zero, so the name is terminated even when it
  // is cut. An empty result makes the mail say "this server".
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// The user's sources from the history, newest first, without the alert's own (the plugin
// recorded it before the alert was given).
std::vector<KnownSource> ReadKnownSources(const std::string &history, const Json::Value &alert,
                                          std::string &note) {
  std::vector<KnownSource> sources;
  const Json::Value &args = alert["args"];
  const std::string uid = args.isObject() && args["uid"].isString() ? args["uid"].asString() : "";
  const std::string ip = args.isObject() && args["ip"].isString() ? args["ip"].asString() : "";
  if (history.empty()) {
    note = "not read (no history file given)";
    return sources;
  }
  // The limit of 18 digits keeps stoll below within the range of int64_t.
  if (uid.empty() || uid.size() > 18 || uid.find_first_not_of("0123456789") != std::string::npos) {
    note = "not known (the alert has no uid)";
    return sources;
  }
  // A history that cannot be read does not hold up the mail: the error becomes the note, and the
  // mail goes out without the list.
  try {
    const login_history::HistoryDatabase database(history, login_history::Access::kRead);
    // IS NOT also keeps rows whose ip is NULL, which a plain != would drop. The id breaks ties
    // between equal times.
    login_history::Statement rows(database,
                                  "SELECT ip, coalesce(country, ''), coalesce(last_timestamp, 0) "
                                  "FROM login WHERE uid = ?1 AND ip IS NOT ?2 "
                                  "ORDER BY last_timestamp DESC, id DESC LIMIT ?3");
    rows.Bind(1, static_cast<int64_t>(std::stoll(uid))).Bind(2, ip).Bind(3, kSourcesShown);
    while (rows.Step()) {
      KnownSource source;
      const auto text = [&](int column) {
        // SQLite gives a null pointer for NULL, and its text lasts only until the next step, hence
        // the copy into a string.
        const unsigned char *value = sqlite3_column_text(rows.handle(), column);
        return value == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char *>(value));
      };
      source.ip = text(0);
      source.country = text(1);
      if (source.country == "-") source.country.clear();
      source.last_seen = sqlite3_column_int64(rows.handle(), 2);
      sources.push_back(source);
    }
    if (sources.empty()) note = "none besides this one";
  } catch (const std::exception &error) {
    // Rows read before the failure stay in the list; the mail shows the note only when the list is
    // empty.
    note = std::string("could not be read: ") + error.what();
  }
  return sources;
}

// `modified` stays zero when the file's status cannot be read: such an entry sorts first, and a
// temporary one counts as stale.
struct Entry {
  std::string name;
  struct timespec modified {};
};

// The queue's entries, oldest first; temporary files apart.
std::vector<Entry> ListQueue(int queue, const std::string &path, std::vector<Entry> &temporary) {
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open.
  const int fd = dup(queue);
  if (fd < 0) throw StateError(Errno("cannot read " + path));
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(fdopendir(fd), closedir);
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds.
    close(fd);
    throw StateError(Errno("cannot read " + path));
  }
  // The duplicate shares its read position with the original, so a listing starts again from the
  // beginning whatever was read before.
  rewinddir(dir.get());
  std::vector<Entry> entries;
  while (const dirent *item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{name, {}};
    struct stat status {};
    if (fstatat(queue, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.modified = status.st_mtim;
    }
    (name[0] == '.' ? temporary : entries).push_back(entry);
  }
  // By time down to the nanosecond, then by name, so files of the same instant still have a fixed
  // order.
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) <
           std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
  });
  return entries;
}

// Moves the queue's entry `name` aside into mail.rejected/.
void Reject(int state, const std::string &state_dir, int queue, const std::string &name,
            const std::string &why, const std::function<void(const std::string &)> &say) {
  const StateDescriptor aside = OpenSubdirectory(state, state_dir, kMailRejected);
  const std::string from = state_dir + "/" + kMailQueue + "/" + name;
  const std::string to = state_dir + "/" + kMailRejected + "/" + name;
  // (renameat between two directories: the seam's StateRenameAt stays within one, and no
  // test of the state's disk models covers what is moved aside)
  if (renameat(queue, name.c_str(), aside.get(), name.c_str()) != 0) {
    say("cannot move " + from + " aside: " + std::strerror(errno));
    return;
  }
  // The directory that gained the name is synced before the one that lost it, so the new name is
  // on disk before the removal is.
  SyncStateDirectory(aside.get(), state_dir + "/" + kMailRejected);
  SyncStateDirectory(queue, state_dir + "/" + kMailQueue);
  say(from + " " + why + "; moved to " + to);
}

// Removes marks older than kMarkDays days. Failures are passed over, since a mark left behind only
// takes space until a later pass. Once its mark is gone, an alert with that id could be queued
// again.
void RemoveOldMarks(int sent, const std::string &path) {
  const int fd = dup(sent);
  if (fd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(fdopendir(fd), closedir);
  if (!dir) {
    close(fd);
    return;
  }
  const time_t oldest = time(nullptr) - time_t{kMarkDays} * 86400;
  bool removed = false;
  while (const dirent *item = readdir(dir.get())) {
    struct stat status {};
    // Names that are not ids are left alone. The order of the tests matters: `status` is filled by
    // fstatat before its time is read.
    if (!IsId(item->d_name) || fstatat(sent, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_mtime >= oldest) {
      continue;
    }
    removed |= StateUnlinkAt(sent, item->d_name, 0) == 0;
  }
  if (removed) SyncStateDirectory(sent, path);
}

}  // namespace

void QueueMail(const std::string &state_dir, const OutboxAlert &alert, const std::string &to,
               bool test) {
  if (!IsId(alert.id)) throw StateError("cannot queue the mail of an alert without an id");
  const StateDescriptor state = OpenStateDirectory(state_dir);
  const StateDescriptor queue = OpenSubdirectory(state.get(), state_dir, kMailQueue);
  const StateDescriptor sent = OpenSubdirectory(state.get(), state_dir, kMailSent);
  // Makes a repeated call harmless: an alert still waiting, or already mailed and marked, is not
  // queued again.
  if (Exists(queue.get(), alert.id) || Exists(sent.get(), alert.id)) return;
  Json::Value record(Json::objectValue);
  record["id"] = alert.id;
  record["alert"] = alert.alert;
  // Why it was raised, beside the plugin's members, as the hook's line has it.
  if (!alert.reason.empty() && record["alert"].isObject()) record["alert"]["reason"] = alert.reason;
  record["backlog"] = alert.backlog;
  record["test"] = test;
  record["to"] = to;
  const std::string queue_path = state_dir + "/" + kMailQueue;
  // The leading dot keeps the unfinished file out of the entries that ListQueue gives for sending.
  const std::string temporary = "." + alert.id + ".new";
  // A file left by a crash would make the O_EXCL open below fail. Finding none is the usual case.
  if (StateUnlinkAt(queue.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
    throw StateError(Errno("cannot remove " + queue_path + "/" + temporary));
  }
  {
    const StateDescriptor file = OpenStateFile(queue.get(), queue_path, temporary.c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL, 0600, kMailLimit);
    WriteStateFile(file.get(), queue_path + "/" + temporary, CompactJson(record) + "\n");
    // The content must be on disk before the rename; otherwise a crash could leave the final name
    // on an incomplete record.
    if (StateDataSync(file.get()) != 0) {
      throw StateError(Errno("cannot sync " + queue_path + "/" + temporary));
    }
  }
  // The rename makes the record visible to a sending pass in one step, complete or not at all.
  if (StateRenameAt(queue.get(), temporary.c_str(), alert.id.c_str()) != 0) {
    throw StateError(Errno("cannot rename " + queue_path + "/" + temporary));
  }
  // Only after this sync is the new name sure to survive a crash.
  SyncStateDirectory(queue.get(), queue_path);
}

std::string ComposeMail(const MailSettings &settings, const std::string &id,
                        const Json::Value &alert, bool backlog, bool test, const std::string &to) {
  MailFacts facts;
  facts.id = id;
  facts.alert = alert;
  facts.backlog = backlog;
  facts.test = test;
  facts.to = to;
  facts.host = settings.host.empty() ? HostName() : settings.host;
  // The time of composing, so a retried mail gets a new Date while the login's time in the body
  // stays the same.
  facts.now = static_cast<int64_t>(time(nullptr));
  if (test) {
    facts.sources_note = "not listed for a test alert";
  } else {
    facts.sources = ReadKnownSources(settings.history, alert, facts.sources_note);
  }
  return MailMessage(facts);
}

// Gives an empty string on success, else the reason for the failure.
std::string RunSendmail(const MailSettings &settings, const std::string &to,
                        const std::string &message, const std::atomic<bool> &cancel) {
  // The recipient may come from a record on disk, so it is checked here again before it becomes an
  // argument.
  if (!IsMailAddress(to)) return "the address '" + to + "' is not one sendmail is given";
  // With -oi a line of a single dot does not end the message, -odi has sendmail deliver before it
  // returns, and "--" ends the options, so the recipient is not read as one.
  const HookOutcome outcome =
      RunHook(settings.sendmail, message, settings.timeout, cancel, {"-oi", "-odi", "--", to});
  return outcome.delivered ? std::string() : settings.sendmail + " " + outcome.failure;
}

MailPass SendQueueOnce(const MailSettings &settings,
                       const std::function<void(const std::string &)> &say,
                       const std::atomic<bool> &cancel) {
  MailPass pass;
  const std::string &state_dir = settings.state_dir;
  const std::string queue_path = state_dir + "/" + kMailQueue;
  const std::string sent_path = state_dir + "/" + kMailSent;
  const StateDescriptor state = OpenStateDirectory(state_dir);
  const StateDescriptor queue = OpenSubdirectory(state.get(), state_dir, kMailQueue);
  const StateDescriptor sent = OpenSubdirectory(state.get(), state_dir, kMailSent);
  std::vector<Entry> temporary;
  const std::vector<Entry> entries = ListQueue(queue.get(), queue_path, temporary);
  const time_t now = time(nullptr);
  bool removed = false;
  for (const Entry &entry : temporary) {
    // A young temporary file may belong to a queueing still at work. One modified at 1000 is
    // waited for at 1059 and removed at 1060.
    if (entry.modified.tv_sec + kStaleSeconds > now) {
      ++pass.waiting;
    } else {
      removed |= StateUnlinkAt(queue.get(), entry.name.c_str(), 0) == 0;
    }
  }
  if (removed) SyncStateDirectory(queue.get(), queue_path);
  for (const Entry &entry : entries) {
    // Looked at before each mail, so a stop leaves the remaining records in the queue for a later
    // pass.
    if (cancel.load()) break;
    const std::string path = queue_path + "/" + entry.name;
    if (!IsId(entry.name)) {
      Reject(state.get(), state_dir, queue.get(), entry.name, "is not named as a queued mail is",
             say);
      continue;
    }
    // Sent before a crash that came before the queue file's removal: removed now.
    if (Exists(sent.get(), entry.name)) {
      // If this removal fails, the mark still keeps the mail from being sent again, and the next
      // pass retries the removal.
      if (StateUnlinkAt(queue.get(), entry.name.c_str(), 0) == 0) {
        SyncStateDirectory(queue.get(), queue_path);
      }
      continue;
    }
    std::string text;
    try {
      const StateDescriptor file =
          OpenStateFile(queue.get(), queue_path, entry.name.c_str(), O_RDONLY, 0, kMailLimit);
      if (!file.valid()) continue;  // gone meanwhile
      text = ReadStateFile(file.get(), path, kMailLimit);
    } catch (const StateError &error) {
      // Moved aside rather than retried, since one unreadable record would otherwise hold up the
      // queue in every pass.
      Reject(state.get(), state_dir, queue.get(), entry.name,
             std::string("cannot be read (") + error.what() + ")", say);
      continue;
    }
    Json::Value record;
    Json::CharReaderBuilder builder;
    // Refuses text after the record. Nesting beyond the limit of 32 raises a Json::Exception; the
    // catch below leaves `parsed` false, and the record is rejected.
    builder["failIfExtra"] = true;
    builder["stackLimit"] = 32;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    bool parsed = false;
    try {
      parsed = reader->parse(text.data(), text.data() + text.size(), &record, &error);
    } catch (const Json::Exception &) {
    }
    // The id inside must equal the file's name, so a record copied or renamed to another id is not
    // mailed under it.
    if (!parsed || !record.isObject() || record["id"] != Json::Value(entry.name) ||
        !record["alert"].isObject() || !record["to"].isString()) {
      Reject(state.get(), state_dir, queue.get(), entry.name, "is not a queued mail", say);
      continue;
    }
    const std::string to = record["to"].asString();
    const std::string message =
        ComposeMail(settings, entry.name, record["alert"], record["backlog"].asBool(),
                    record["test"].isBool() && record["test"].asBool(), to);
    const std::string failure = RunSendmail(settings, to, message, cancel);
    // The pass ends at the first failure, so `failed` is at most 1, although earlier mails of the
    // same pass may have been sent.
    if (!failure.empty()) {
      ++pass.failed;
      pass.failure = failure;
      say("the mail of alert " + entry.name + " to " + to + " was not sent: " + failure +
          "; it stays in " + queue_path);
      break;  // the later mails wait behind it, in order
    }
    // The mark before the removal: a crash between the two leaves a mail that the next
    // pass removes unsent; a crash before the mark sends it again.
    OpenStateFile(sent.get(), sent_path, entry.name.c_str(), O_WRONLY | O_CREAT, 0600, kMailLimit);
    SyncStateDirectory(sent.get(), sent_path);
    // Raised only after the mark is on disk, so the next pass removes the record without sending
    // it twice.
    if (StateUnlinkAt(queue.get(), entry.name.c_str(), 0) != 0) {
      throw StateError(Errno("cannot remove " + path));
    }
    SyncStateDirectory(queue.get(), queue_path);
    ++pass.sent;
    say("mailed alert " + entry.name + " to " + to);
  }
  RemoveOldMarks(sent.get(), sent_path);
  return pass;
}

// True once a pass finds nothing to send, retry or wait for; false when cancelled. A StateError
// from a pass goes through to the caller.
bool SendUntilEmpty(const MailSettings &settings,
                    const std::function<void(const std::string &)> &say,
                    const std::atomic<bool> &cancel) {
  using std::chrono::milliseconds;
  milliseconds retry = settings.first_retry;
  while (!cancel.load()) {
    const MailPass pass = SendQueueOnce(settings, say, cancel);
    milliseconds wait{0};
    // Tested before `sent`: a pass that mailed some and then failed still waits and does not reset
    // the delay.
    if (pass.failed > 0) {
      say("trying the mail again in " + (retry.count() % 1000 == 0
                                             ? std::to_string(retry.count() / 1000) + " s"
                                             : std::to_string(retry.count()) + " ms"));
      wait = retry;
      // Doubled up to the limit: a first wait of 2 s with a longest of 5 s gives 2, 4, 5, 5.
      retry = std::min(retry * 2, settings.longest_retry);
    } else if (pass.sent > 0) {
      retry = settings.first_retry;
      continue;  // what came meanwhile
    } else if (pass.waiting > 0) {
      // Ends when the file is renamed into the queue or, left by a crash, grows stale and is
      // removed by a pass.
      wait = milliseconds(100);  // a queueing in progress
    } else {
      return true;
    }
    // In steps of 100 ms at most, so that a stop is answered at once.
    for (milliseconds left = wait; left.count() > 0 && !cancel.load();) {
      // A wait of 250 ms is taken as 100, 100 and 50, with `cancel` looked at before each step.
      const milliseconds step = std::min(left, milliseconds(100));
      // poll without descriptors simply sleeps for the given milliseconds; a signal may end it
      // early, which only shortens the wait.
      poll(nullptr, 0, static_cast<int>(step.count()));
      left -= step;
    }
  }
  return false;
}

}  // namespace login_watch
