// The login sources as one table: for each daemon whose successful logins reach the
// journal, its name (as --sources and LOGIN_WATCH_SOURCES spell it), who writes its
// entries (the trusted uid, the unit, the process name where the unit alone proves
// nothing), the syslog identifier that a forgery claims, the protocol of its events, the
// cheap test of a message's beginning and the parse of a trusted message, and what must be
// set for the daemon to log its logins. The trust rule, the journal's matches, --sources,
// the help's list and the checks of the shipped settings are made from this table; a new
// source is a parser, a row and a file of its real lines (login-sources/testdata).
#pragma once

#include <string>
#include <vector>

namespace login_watch {

// What a source's parser makes of a message that its daemon wrote.
struct SourceReading {
  enum class Kind {
    kLogin,       // a successful login: user and address set, token when there is one
    kOther,       // another line of the daemon's (a failure, a login without its user)
    kUnreadable,  // the look of a login, but not in a form the daemon writes: `problem`
  };
  Kind kind = Kind::kOther;
  std::string user;
  std::string address;  // as the daemon logged it (ClientAddress maps it for the event)
  std::string token;    // empty: none
  std::string problem;
};

// The reading of a line that has the look of a login but not the daemon's form.
SourceReading UnreadableReading(std::string problem);

struct LoginSource {
  const char *name;      // "ssh", "smb", ...: --sources, LOGIN_WATCH_SOURCES
  const char *daemon;    // for the help: "sshd (OpenSSH)"
  const char *protocol;  // the event's PROTOCOL: "SSH", "IMAP", ...
  // Who writes the daemon's login entries: _UID (a number, or the name of the system user
  // whose uid is looked up in the passwd database), the default _SYSTEMD_UNIT, and _COMM
  // when other programs run as that uid in that unit (empty: any).
  const char *trusted_account;
  const char *default_unit;
  const char *comm;
  // The SYSLOG_IDENTIFIERs that the daemon's lines carry, which a forgery claims too: the
  // journal's entries of these are read, so that forgeries are counted.
  std::vector<const char *> identifiers;
  // A cheap test of the message's beginning, made before the entry's trusted fields are
  // looked at: whether the text has the look of the daemon's line of a login. Only a
  // text that has it is judged (a forgery when the daemon did not write it) and parsed.
  bool (*looks_like)(const std::string &message);
  // The parse of a message that looks like a login and that the daemon wrote; raises
  // nothing but std::bad_alloc.
  SourceReading (*read)(const std::string &message);
  // What must be set for the daemon to log its logins, lines of at most 72 columns,
  // for --help and README; empty: nothing.
  std::vector<const char *> setup;
  // The name (comm) of the daemon's process while it runs, for --status.
  const char *process;
};

// The table, in the order of --help and of the default list. Its rows live as long as
// the program.
const std::vector<LoginSource> &LoginSources();

// The row of `name`, or nullptr when no source has that name.
const LoginSource *FindLoginSource(const std::string &name);

// The names of every source joined by `separator` ("ssh,smb,imap,..."): the default of
// --sources and of LOGIN_WATCH_SOURCES.
std::string LoginSourceNames(const std::string &separator);

// The list of sources for a program's --help: for each, its name, daemon, protocol, whose
// entries are trusted (unit, uid, process) and what must be set; every line at most 79
// columns.
std::string LoginSourcesHelp();

}  // namespace login_watch
