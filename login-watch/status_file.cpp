/*
 * Turns a WatchStatus into one line of JSON and back, and keeps that line in the state directory.
 * StoreStatus builds the text first, then writes it to a temporary file and renames that over the
 * old status, so a reader sees either the old text or the new one. LoadStatus reads the file under
 * the same size bound and leaves the parsing to ParseStatus, which insists only on the start time
 * and puts up with other members that are missing or of the wrong type.
 */
#include "status_file.h"

#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "compact_json.h"
#include "state_calls.h"
#include "state_error.h"
#include "state_files.h"

namespace login_watch {

using compact_json::CompactJson;
namespace {

constexpr char kStatus[] = "status";
constexpr char kTemporary[] = "status.tmp";
// A reason is cut at this length, so that the file stays far below its bound.
constexpr size_t kLongestReason = 2000;

Json::UInt64 Big(uint64_t value) { return static_cast<Json::UInt64>(value); }

// A const lookup of a missing member gives a null value, so missing, negative and non-numeric
// members all come out as 0.
uint64_t Unsigned(const Json::Value &object, const char *name) {
  const Json::Value &value = object[name];
  return value.isUInt64() ? static_cast<uint64_t>(value.asUInt64()) : 0;
}
std::string Text(const Json::Value &object, const char *name) {
  const Json::Value &value = object[name];
  return value.isString() ? value.asString() : std::string();
}
bool Flag(const Json::Value &object, const char *name) {
  const Json::Value &value = object[name];
  return value.isBool() && value.asBool();
}

}  // namespace

// Uses the process's time zone, so the day changes at local midnight. The "?" stays when the time
// cannot be converted.
std::string LocalDay(uint64_t usec) {
  const time_t seconds = static_cast<time_t>(usec / 1000000);
  struct tm local {};
  char text[16] = "?";
  if (localtime_r(&seconds, &local) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string StatusText(const WatchStatus &status) {
  Json::Value root(Json::objectValue);
  root["pid"] = static_cast<Json::Int64>(status.pid);
  root["stopped"] = status.stopped;
  root["started"] = Big(status.started_usec);
  root["written"] = Big(status.written_usec);
  Json::Value sources(Json::arrayValue);
  Json::Value units(Json::objectValue);
  for (const SourceChoice &choice : status.sources.sources) {
    if (choice.on) sources.append(choice.source->name);
    // The unit is kept for sources that are off too, so that reading the file back restores it.
    units[choice.source->name] = choice.unit;
  }
  root["sources"] = sources;
  root["units"] = units;
  root["ssh_token"] = status.sources.Source("ssh").token ? "key" : "none";
  root["channels"] = status.channels;
  root["day"] = status.day;
  root["analysed"] = Big(status.analysed);
  root["alerts"] = Big(status.alerts);
  root["analysed_today"] = Big(status.analysed_today);
  root["alerts_today"] = Big(status.alerts_today);
  root["learning"] = status.learning;
  root["learned_logins"] = Big(status.learned_logins);
  root["learned_users"] = Big(status.learned_users);
  root["learned_alerts"] = Big(status.learned_alerts);
  root["pending"] = Big(status.pending);
  // These members are left out when no login waits; ParseStatus tells the two cases apart by
  // waiting_since being 0 or not.
  if (status.waiting) {
    root["waiting_since"] = Big(status.waiting_since_usec);
    root["waiting_tries"] = status.waiting_tries;
    root["waiting_reason"] = status.waiting_reason.substr(0, kLongestReason);
  }
  if (status.hook_failure_usec != 0) {
    root["hook_failure"] = status.hook_failure.substr(0, kLongestReason);
    root["hook_failure_at"] = Big(status.hook_failure_usec);
  }
  return CompactJson(root) + "\n";
}

std::optional<WatchStatus> ParseStatus(const std::string &text) {
  Json::CharReaderBuilder builder;
  // Bounds how deeply the text may nest. StatusText goes no deeper than the lists inside the root
  // object.
  builder["stackLimit"] = 10;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The start time is the one member that must be there: a JSON object without it counts as no
  // status.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject() ||
      !root["started"].isUInt64()) {
    return std::nullopt;
  }
  WatchStatus status;
  status.pid = root["pid"].isInt64() ? static_cast<long>(root["pid"].asInt64()) : 0;
  status.stopped = Flag(root, "stopped");
  status.started_usec = Unsigned(root, "started");
  status.written_usec = Unsigned(root, "written");
  // Goes by the sources this program knows, not by those in the file: an unknown name there is
  // ignored, and a known one that is not listed is off whatever its default.
  for (SourceChoice &choice : status.sources.sources) {
    const std::string name = choice.source->name;
    choice.on = false;
    if (root["sources"].isArray()) {
      for (const Json::Value &source : root["sources"]) choice.on = choice.on || source == name;
    }
    if (root["units"].isObject() && root["units"][name].isString()) {
      choice.unit = root["units"][name].asString();
    } else if (root[name + "_unit"].isString()) {  // a status file of an earlier build
      choice.unit = root[name + "_unit"].asString();
    }
  }
  // Any text but "none" counts as a key, and so does a missing member.
  status.sources.Source("ssh").token = Text(root, "ssh_token") != "none";
  status.channels = Text(root, "channels");
  status.day = Text(root, "day");
  status.analysed = Unsigned(root, "analysed");
  status.alerts = Unsigned(root, "alerts");
  status.analysed_today = Unsigned(root, "analysed_today");
  status.alerts_today = Unsigned(root, "alerts_today");
  status.learning = Flag(root, "learning");
  status.learned_logins = Unsigned(root, "learned_logins");
  status.learned_users = Unsigned(root, "learned_users");
  status.learned_alerts = Unsigned(root, "learned_alerts");
  status.pending = static_cast<size_t>(Unsigned(root, "pending"));
  status.waiting_since_usec = Unsigned(root, "waiting_since");
  // Not stored as a member of its own; it follows from the time.
  status.waiting = status.waiting_since_usec != 0;
  status.waiting_tries = static_cast<unsigned>(Unsigned(root, "waiting_tries"));
  status.waiting_reason = Text(root, "waiting_reason");
  status.hook_failure = Text(root, "hook_failure");
  status.hook_failure_usec = Unsigned(root, "hook_failure_at");
  return status;
}

void StoreStatus(const std::string &directory, const WatchStatus &status) {
  const std::string temp = directory + "/" + kTemporary;
  const std::string bytes = StatusText(status);
  // Checked before the disk is touched, so that the old status stays. LoadStatus would refuse a
  // larger file.
  if (bytes.size() > static_cast<size_t>(kStatusLimit)) {
    throw StateError("cannot store a status of " + std::to_string(bytes.size()) + " bytes in " +
                     directory + "/" + kStatus);
  }
  const StateDescriptor dir = OpenStateDirectory(directory);
  // Whatever stands at the temporary name goes first, by name, as for the cursor.
  if (StateUnlinkAt(dir.get(), kTemporary, 0) != 0 && errno != ENOENT) {
    throw StateError("cannot remove " + temp + ": " + std::strerror(errno));
  }
  {
    // The inner block closes the file before the rename. O_EXCL makes the open fail if something
    // took the name after the unlink.
    const StateDescriptor file = OpenStateFile(dir.get(), directory, kTemporary,
                                               O_WRONLY | O_CREAT | O_EXCL, 0644, kStatusLimit);
    WriteStateFile(file.get(), temp, bytes);
  }
  if (StateRenameAt(dir.get(), kTemporary, kStatus) != 0) {
    throw StateError("cannot rename " + temp + " to " + directory + "/" + kStatus + ": " +
                     std::strerror(errno));
  }
}

// A missing status file gives nothing, but a missing directory raises, so GatherStatus looks for
// the directory first.
std::optional<WatchStatus> LoadStatus(const std::string &directory) {
  const StateDescriptor dir = OpenStateDirectory(directory);
  const StateDescriptor file =
      OpenStateFile(dir.get(), directory, kStatus, O_RDONLY, 0, kStatusLimit);
  if (!file.valid()) return std::nullopt;
  return ParseStatus(ReadStateFile(file.get(), directory + "/" + kStatus, kStatusLimit));
}

}  // namespace login_watch
