// The floors of login-watch: the least a program must do for what the watcher does, with
// no code of the watcher's, each over the journal files of a directory with the matches of
// the watcher's default sources, each told once: (_SYSTEMD_UNIT=ssh.service AND _UID=0)
// OR SYSLOG_IDENTIFIER=sshd, the same for smbd.service and smbd, dovecot.service and
// dovecot, vsftpd.service and vsftpd, and (_SYSTEMD_UNIT=postfix@-.service AND
// _COMM=smtpd) OR SYSLOG_IDENTIFIER=postfix/submission/smtpd, postfix/smtps/smtpd or
// postfix/smtpd.
//
//   watch_floor read DIR             reads MESSAGE, _UID, _SYSTEMD_UNIT, SYSLOG_IDENTIFIER
//                                    and the time of every entry, from the oldest to the
//                                    newest, and does nothing else; prints the count
//   watch_floor analyze DIR PLUGIN   the same, and for each entry that is sshd's line of an
//                                    accepted login from its unit as root: the account's
//                                    uid (each user looked up once), the event refilled in
//                                    one value, the plugin's Analyze; its alerts on
//                                    standard output, one compact JSON line each
//   watch_floor follow DIR           follows the journal from its end: waits
//                                    (sd_journal_wait), reads each new entry's fields and
//                                    prints the MESSAGE of each accepted login at once
//
// The counts go to standard error: "<entries> entries, <logins> logins, <alerts> alerts".
#include <json/value.h>
#include <json/writer.h>
#include <pwd.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugin_library.h"

namespace {

struct Closer {
  void operator()(sd_journal *journal) const { sd_journal_close(journal); }
};
using Journal = std::unique_ptr<sd_journal, Closer>;

[[noreturn]] void Fail(const std::string &what, int negative_errno) {
  std::fprintf(stderr, "watch_floor: %s: %s\n", what.c_str(), std::strerror(-negative_errno));
  std::exit(1);
}

void Check(int status, const char *what) {
  if (status < 0) Fail(what, status);
}

Journal Open(const char *directory) {
  sd_journal *journal = nullptr;
  Check(sd_journal_open_directory(&journal, directory, 0), "open the journal");
  Journal owner(journal);
  const struct {
    const char *unit, *sender;
    std::vector<const char *> identifiers;
  } daemons[] = {{"_SYSTEMD_UNIT=ssh.service", "_UID=0", {"SYSLOG_IDENTIFIER=sshd"}},
                 {"_SYSTEMD_UNIT=smbd.service", "_UID=0", {"SYSLOG_IDENTIFIER=smbd"}},
                 {"_SYSTEMD_UNIT=dovecot.service", "_UID=0", {"SYSLOG_IDENTIFIER=dovecot"}},
                 {"_SYSTEMD_UNIT=postfix@-.service",
                  "_COMM=smtpd",
                  {"SYSLOG_IDENTIFIER=postfix/submission/smtpd",
                   "SYSLOG_IDENTIFIER=postfix/smtps/smtpd", "SYSLOG_IDENTIFIER=postfix/smtpd"}},
                 {"_SYSTEMD_UNIT=vsftpd.service", "_UID=0", {"SYSLOG_IDENTIFIER=vsftpd"}}};
  for (const auto &daemon : daemons) {
    Check(sd_journal_add_match(journal, daemon.unit, 0), "add a match");
    Check(sd_journal_add_match(journal, daemon.sender, 0), "add a match");
    Check(sd_journal_add_disjunction(journal), "add a disjunction");
    for (const char *identifier : daemon.identifiers) {
      Check(sd_journal_add_match(journal, identifier, 0), "add a match");
      Check(sd_journal_add_disjunction(journal), "add a disjunction");
    }
  }
  return owner;
}

// The value of field `name` (its length `name_length`) of the current entry, pointing into
// the journal's mapping; empty when the entry has none.
std::string_view Field(sd_journal *journal, const char *name, size_t name_length) {
  const void *data = nullptr;
  size_t length = 0;
  const int status = sd_journal_get_data(journal, name, &data, &length);
  if (status == -ENOENT || status == -E2BIG || status == -EBADMSG) return {};
  Check(status, "read a field");
  if (length <= name_length) return {};
  return {static_cast<const char *>(data) + name_length + 1, length - name_length - 1};
}

// The fields that login-watch reads of each entry.
struct Fields {
  std::string_view message, uid, unit, identifier;
  uint64_t realtime_usec = 0;
};

Fields Read(sd_journal *journal) {
  Fields fields;
  fields.message = Field(journal, "MESSAGE", 7);
  fields.uid = Field(journal, "_UID", 4);
  fields.unit = Field(journal, "_SYSTEMD_UNIT", 13);
  fields.identifier = Field(journal, "SYSLOG_IDENTIFIER", 17);
  Check(sd_journal_get_realtime_usec(journal, &fields.realtime_usec), "read the time");
  return fields;
}

// "Accepted <method> for <user> from <address> port <port> <protocol>[: <key type> <key>]"
// of sshd, in the shortest reading; false for any other text.
struct SshLogin {
  std::string_view user, address, key;
};

bool ReadAccepted(std::string_view text, SshLogin &login) {
  constexpr std::string_view kAccepted = "Accepted ";
  if (text.substr(0, kAccepted.size()) != kAccepted) return false;
  const size_t for_at = text.find(" for ", kAccepted.size());
  if (for_at == std::string_view::npos) return false;
  const size_t from_at = text.rfind(" from ");
  if (from_at == std::string_view::npos || from_at < for_at + 5) return false;
  const size_t port_at = text.find(" port ", from_at + 6);
  if (port_at == std::string_view::npos) return false;
  login.user = text.substr(for_at + 5, from_at - for_at - 5);
  login.address = text.substr(from_at + 6, port_at - from_at - 6);
  const size_t key_at = text.rfind(' ');
  login.key = text.find(": ", port_at) == std::string_view::npos ? std::string_view()
                                                                 : text.substr(key_at + 1);
  return true;
}

void SetString(Json::Value &slot, std::string_view text) {
  Json::Value value(text.data(), text.data() + text.size());
  slot.swapPayload(value);
}

int Read(const char *directory) {
  const Journal journal = Open(directory);
  Check(sd_journal_seek_head(journal.get()), "seek");
  unsigned long long entries = 0, bytes = 0;
  for (;;) {
    const int moved = sd_journal_next(journal.get());
    Check(moved, "read the journal");
    if (moved == 0) break;
    const Fields fields = Read(journal.get());
    ++entries;
    bytes += fields.message.size() + fields.uid.size() + fields.unit.size() +
             fields.identifier.size() + (fields.realtime_usec & 1);
  }
  std::fprintf(stderr, "%llu entries, 0 logins, 0 alerts (%llu bytes)\n", entries, bytes);
  return 0;
}

int Analyze(const char *directory, const char *plugin_path) {
  const plugin_host::PluginLibrary plugin(plugin_path, true);
  const plugin_host::AnalyzeFunction analyze = plugin.Analyze();
  const Journal journal = Open(directory);
  Check(sd_journal_seek_head(journal.get()), "seek");
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  compact["emitUTF8"] = true;
  const std::unique_ptr<Json::StreamWriter> writer(compact.newStreamWriter());
  std::unordered_map<std::string, std::string> uids;
  Json::Value event(Json::objectValue);
  event["TYPE"] = "login";
  Json::Value &args = event["ARGS"];
  args["PROTOCOL"] = "SSH";
  unsigned long long entries = 0, logins = 0, alerts = 0;
  for (;;) {
    const int moved = sd_journal_next(journal.get());
    Check(moved, "read the journal");
    if (moved == 0) break;
    ++entries;
    const Fields fields = Read(journal.get());
    SshLogin login;
    if (fields.uid != "0" || fields.unit != "ssh.service" || !ReadAccepted(fields.message, login)) {
      continue;
    }
    std::string user(login.user);
    auto uid = uids.find(user);
    if (uid == uids.end()) {
      const passwd *account = getpwnam(user.c_str());
      if (account == nullptr) continue;
      uid = uids.emplace(user, std::to_string(account->pw_uid)).first;
    }
    SetString(event["UNIXTIME"], std::to_string(fields.realtime_usec / 1000000));
    SetString(args["USER"], login.user);
    SetString(args["UID"], uid->second);
    SetString(args["IP"], login.address);
    if (login.key.empty()) {
      args.removeMember("TOKEN");  // no key, no token, as the watcher's event has it
    } else {
      SetString(args["TOKEN"], login.key);
    }
    Json::Value result;
    if (!analyze(event, result)) Fail("Analyze gave false", -EIO);
    ++logins;
    const auto print = [&](const Json::Value &alert) {
      writer->write(alert, &std::cout);
      std::cout << '\n';
      ++alerts;
    };
    if (result.isArray()) {
      for (const Json::Value &alert : result) print(alert);
    } else if (!result.isNull()) {
      print(result);
    }
  }
  std::cout.flush();
  std::fprintf(stderr, "%llu entries, %llu logins, %llu alerts\n", entries, logins, alerts);
  return 0;
}

int Follow(const char *directory) {
  const Journal journal = Open(directory);
  Check(sd_journal_seek_tail(journal.get()), "seek");
  Check(sd_journal_previous(journal.get()), "seek");
  unsigned long long entries = 0, logins = 0;
  for (;;) {
    const int moved = sd_journal_next(journal.get());
    Check(moved, "read the journal");
    if (moved == 0) {
      const int woken = sd_journal_wait(journal.get(), 1000000);
      if (woken == -EINTR) break;
      Check(woken, "wait for the journal");
      continue;
    }
    ++entries;
    const Fields fields = Read(journal.get());
    if (fields.message.substr(0, 9) != "Accepted ") continue;
    ++logins;
    std::fwrite(fields.message.data(), 1, fields.message.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0) break;  // the reader went away
  }
  std::fprintf(stderr, "%llu entries, %llu logins, 0 alerts\n", entries, logins);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "read" && argc == 3) return Read(argv[2]);
  if (mode == "analyze" && argc == 4) return Analyze(argv[2], argv[3]);
  if (mode == "follow" && argc == 3) return Follow(argv[2]);
  std::fprintf(stderr, "usage: watch_floor read DIR | analyze DIR PLUGIN | follow DIR\n");
  return 2;
}
