// Which journal entries are logins, and the plugin's event for each: the trust rule and
// the parsers of the sources' table together, shared by login-watch and login-replay
// --journal.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

#include "journal_entry.h"
#include "source_table.h"

namespace login_watch {

// One source of the table as chosen: whether its logins count, and whose entries are
// trusted for it.
struct SourceChoice {
  const LoginSource *source = nullptr;  // the table's row
  bool on = true;
  std::string unit;  // the _SYSTEMD_UNIT of its daemon's entries
  // The _UID of its daemon's entries: a decimal number, or the name of a system user
  // whose uid is looked up when an entry that looks like one of its logins comes from
  // the unit (and process), once per process for an account found (TrustedUid).
  std::string trusted_account;
  bool token = true;  // the parser's token (sshd's key) as the event's TOKEN
};

// Which daemons' logins count, and how they are recognised: one choice per row of
// LoginSources(), in its order.
struct SourceSettings {
  // Every source on, with its default unit and its trusted account. Looks nothing up.
  // Raises std::bad_alloc.
  SourceSettings();
  // The choice of the source `name`; raises std::out_of_range when there is none.
  SourceChoice &Source(const std::string &name);
  const SourceChoice &Source(const std::string &name) const;

  std::vector<SourceChoice> sources;
};

// The uid of `account` (SourceChoice::trusted_account) in decimal: the number itself, or
// the system user's uid from the passwd database, kept for the process once found;
// nothing when there is no such user. Raises std::system_error when the database cannot
// be asked. Thread-safe.
std::optional<std::string> TrustedUid(const std::string &account);

// Whom `choice` trusts to write its daemon's entries, in words: "root" for uid 0, "uid N"
// for another number, "user NAME" for a system user, followed by ", process COMM" where
// the source names its process ("user postfix, process smtpd").
std::string TrustedSender(const SourceChoice &choice);

// Turns on exactly the sources of `list` (names of the table separated by commas, each at
// most once, in any order: "ssh", "ssh,imap"); gives false, changing nothing, for an empty
// list, an unknown or repeated name.
bool ChooseSources(const std::string &list, SourceSettings &settings);

// Sets the unit of one source from "SOURCE=UNIT" (--unit=smtp=postfix.service: the
// daemon runs in another unit than the table's default); gives false, changing nothing,
// when SOURCE is no source of the table or UNIT is no systemd unit name (1 to 255
// characters of letters, digits and : - _ . @ \, with a type after its last dot).
bool ChooseSourceUnit(const std::string &assignment, SourceSettings &settings);
// The usage error of a --unit that ChooseSourceUnit refuses.
std::string SourceUnitUsage();

// A login that a trusted entry reports, in the plugin's terms.
struct Login {
  std::string user;
  std::string ip;
  std::string token;     // empty: none
  std::string protocol;  // the source's: "SSH", "SMB", ...
  uint64_t unixtime = 0;
};

// What an entry is.
enum class EntryKind {
  kOther,       // no login text of an enabled source
  kLogin,       // a login that the daemon itself wrote
  kForged,      // a login text that the daemon did not write (wrong _UID, _SYSTEMD_UNIT
                // or _COMM)
  kUnreadable,  // a login text that the daemon wrote, but not in a form that can be read
};

struct EntryVerdict {
  EntryKind kind = EntryKind::kOther;
  const LoginSource *source = nullptr;  // the row that judged it (kOther: none)
  Login login;                          // set for kLogin
  std::string problem;                  // for kUnreadable: what is wrong with the text
};

// Takes an entry and the settings; gives its verdict. The first chosen source whose cheap
// test of the text's beginning (LoginSource::looks_like) holds judges it. An entry counts
// only when journald's own fields say that the daemon wrote it: _UID the source's trusted
// uid, _SYSTEMD_UNIT its unit and, where the row names one, _COMM its process; the text
// alone (MESSAGE, SYSLOG_IDENTIFIER) proves nothing, since any user can log it. That rule
// is applied before the parse: a forgery is refused before its text is read, and only
// the daemon's own entries are parsed, within the parsers' bounds. The login's address is
// the client's (ClientAddress: an IPv4-mapped IPv6 address as its IPv4 form), its time
// the entry's, in seconds. Raises nothing but std::bad_alloc.
EntryVerdict JudgeEntry(const JournalEntry &entry, const SourceSettings &settings);

// The plugin's event for `login` whose account has `uid`: {"TYPE": "login", "UNIXTIME",
// "ARGS": {"USER", "UID", "IP", "PROTOCOL", and "TOKEN" when there is one}}.
Json::Value LoginEvent(const Login &login, const std::string &uid);
// The same event written into `event`, which may hold an earlier one: its tree and the
// strings that stay the same are kept, so that a stream of logins refills one value.
void FillLoginEvent(const Login &login, const std::string &uid, Json::Value &event);

// One line for an entry that was refused, naming its trusted fields and its text, for
// the report of forgeries.
std::string DescribeForgery(const JournalEntry &entry);

}  // namespace login_watch
