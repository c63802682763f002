// Which journal entries are logins, and the plugin's event for each: the trust rule and
// the two daemons' parsers together, shared by login-watch and login-replay --journal.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "journal_entry.h"

namespace login_watch {

// Which daemons' logins count, and how they are recognised.
struct SourceSettings {
  bool ssh = true;
  bool smb = true;
  std::string ssh_unit = "ssh.service";
  std::string smb_unit = "smbd.service";
  bool ssh_token = true;  // --ssh-token=key: the key's fingerprint as the event's TOKEN
};

// A login that a trusted entry reports, in the plugin's terms.
struct Login {
  std::string user;
  std::string ip;
  std::string token;     // empty: none
  std::string protocol;  // "SSH" or "SMB"
  uint64_t unixtime = 0;
};

// What an entry is.
enum class EntryKind {
  kOther,       // no login text of an enabled source
  kLogin,       // a login that the daemon itself wrote
  kForged,      // a login text that the daemon did not write (wrong _UID or _SYSTEMD_UNIT)
  kUnreadable,  // a login text that the daemon wrote, but not in a form that can be read
};

struct EntryVerdict {
  EntryKind kind = EntryKind::kOther;
  Login login;          // set for kLogin
  std::string problem;  // for kUnreadable: what is wrong with the text
};

// Takes an entry and the settings; gives its verdict. An entry counts only when journald's
// own fields say that the daemon wrote it: _UID "0" and _SYSTEMD_UNIT the daemon's unit;
// the text alone (MESSAGE, SYSLOG_IDENTIFIER) proves nothing, since any user can log it.
// That rule is applied first, on a cheap test of the text's beginning
// (LooksLikeSshAccepted, LooksLikeSmbAuthentication): a forgery is refused before its text
// is parsed, and only the daemon's own entries are parsed, within the parsers' bounds.
// Raises nothing but std::bad_alloc.
EntryVerdict JudgeEntry(const JournalEntry &entry, const SourceSettings &settings);

// The plugin's event for `login` whose account has `uid`: {"TYPE": "login", "UNIXTIME",
// "ARGS": {"USER", "UID", "IP", "PROTOCOL", and "TOKEN" when there is one}}.
Json::Value LoginEvent(const Login &login, const std::string &uid);
// The same event written into `event`, which may hold an earlier one: its tree and the
// strings that stay the same are kept, so that a stream of logins refills one value.
void FillLoginEvent(const Login &login, const std::string &uid, Json::Value &event);

// `value` as one compact JSON text (no indentation, UTF-8 as it is), the form of every
// line the watcher writes: the events login-replay reads, the outbox, --json.
std::string CompactJson(const Json::Value &value);

// One line for an entry that was refused, naming its trusted fields and its text, for
// the report of forgeries.
std::string DescribeForgery(const JournalEntry &entry);

}  // namespace login_watch
