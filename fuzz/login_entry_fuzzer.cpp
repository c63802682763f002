// Arbitrary bytes as a journal entry of every login source of the table, once as its
// daemon's (its trusted uid, unit and process) and once as a user's (uid 1000, the same
// unit): the bytes after the first are its MESSAGE (the first byte, which once chose who
// wrote it, is passed over, so that the kept inputs stay what they were). Nothing may
// raise (but running out of memory), a text from anyone but the daemon is never a login
// nor parsed as one, a login has a user and an address (never an IPv4-mapped one, never
// with a NUL byte), and
// an SSH login's user name is one that sshd's escaping writes back as it was logged.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "login_sources.h"
#include "smb_login.h"
#include "ssh_login.h"

namespace {

void Fail(const char *what, const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", what, message.c_str());
  std::abort();
}

// Every source on, each with a trusted uid (Postfix's user need not exist here).
const login_watch::SourceSettings &Settings() {
  static const login_watch::SourceSettings settings = [] {
    login_watch::SourceSettings chosen;
    for (login_watch::SourceChoice &choice : chosen.sources) {
      if (choice.trusted_account.find_first_not_of("0123456789") != std::string::npos) {
        choice.trusted_account = "103";
      }
    }
    return chosen;
  }();
  return settings;
}

void Check(const login_watch::JournalEntry &entry, bool trusted) {
  const login_watch::EntryVerdict verdict = login_watch::JudgeEntry(entry, Settings());
  if (!trusted && (verdict.kind == login_watch::EntryKind::kLogin ||
                   verdict.kind == login_watch::EntryKind::kUnreadable)) {
    Fail("a text of uid 1000 was parsed", entry.message);
  }
  if (verdict.kind != login_watch::EntryKind::kLogin) return;
  if (verdict.login.user.empty() || verdict.login.ip.empty()) Fail("empty login", entry.message);
  in6_addr address{};
  if (verdict.login.ip.find('\0') != std::string::npos) Fail("a NUL in the address", entry.message);
  if (inet_pton(AF_INET6, verdict.login.ip.c_str(), &address) == 1 &&
      IN6_IS_ADDR_V4MAPPED(&address)) {
    Fail("an IPv4-mapped address", entry.message);
  }
  if (verdict.login.protocol == "SSH" &&
      entry.message.find(" for " + login_watch::EscapeAsSshdLogs(verdict.login.user) + " from ") ==
          std::string::npos) {
    Fail("the user name is not the one sshd logged", entry.message);
  }
  Json::Value event;
  login_watch::FillLoginEvent(verdict.login, "1000", event);
  if (event != login_watch::LoginEvent(verdict.login, "1000")) {
    Fail("the event refilled differs", entry.message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  login_watch::JournalEntry entry;
  entry.message.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  entry.realtime_usec = 1766685969050074;
  for (const login_watch::SourceChoice &choice : Settings().sources) {
    entry.unit = choice.unit;
    entry.comm = choice.source->comm;
    entry.syslog_identifier = choice.source->identifiers.front();
    entry.uid = choice.trusted_account;
    Check(entry, true);
    entry.uid = "1000";
    Check(entry, false);
  }
  // The parsers on their own, whatever the trust.
  for (const login_watch::LoginSource &source : login_watch::LoginSources()) {
    source.read(entry.message);
  }
  if (const auto plain = login_watch::UnescapeSshdText(entry.message)) {
    if (login_watch::EscapeAsSshdLogs(*plain) != entry.message) {
      Fail("sshd's escaping not undone exactly", entry.message);
    }
  }
  return 0;
}
