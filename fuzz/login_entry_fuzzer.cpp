// Arbitrary bytes as a journal entry through login-watch's trust rule and parsers: the
// first byte chooses who wrote it (bit 0: root, else uid 1000; bit 1: sshd's unit, else
// smbd's), the rest is its MESSAGE. Nothing may raise (but running out of memory), a
// text from anyone but the daemon's own unit is never a login nor parsed as one, and a
// login's user name is one that sshd's escaping writes back as it was logged.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool root = (data[0] & 1) != 0;
  const bool ssh_unit = (data[0] & 2) != 0;
  login_watch::JournalEntry entry;
  entry.message.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  entry.uid = root ? "0" : "1000";
  entry.unit = ssh_unit ? "ssh.service" : "smbd.service";
  entry.syslog_identifier = ssh_unit ? "sshd" : "smbd";
  entry.realtime_usec = 1766685969050074;

  const login_watch::SourceSettings settings;
  const login_watch::EntryVerdict verdict = login_watch::JudgeEntry(entry, settings);
  const bool trusted = root;
  if (!trusted && (verdict.kind == login_watch::EntryKind::kLogin ||
                   verdict.kind == login_watch::EntryKind::kUnreadable)) {
    Fail("a text of uid 1000 was parsed", entry.message);
  }
  if (verdict.kind == login_watch::EntryKind::kLogin) {
    if (verdict.login.user.empty() || verdict.login.ip.empty()) Fail("empty login", entry.message);
    if (verdict.login.protocol == "SSH" &&
        entry.message.find(" for " + login_watch::EscapeAsSshdLogs(verdict.login.user) +
                           " from ") == std::string::npos) {
      Fail("the user name is not the one sshd logged", entry.message);
    }
    Json::Value event;
    login_watch::FillLoginEvent(verdict.login, "1000", event);
    if (event != login_watch::LoginEvent(verdict.login, "1000")) {
      Fail("the event refilled differs", entry.message);
    }
  }
  // The parsers on their own, whatever the trust.
  login_watch::ReadSmbAuthentication(entry.message);
  if (const auto plain = login_watch::UnescapeSshdText(entry.message)) {
    if (login_watch::EscapeAsSshdLogs(*plain) != entry.message) {
      Fail("sshd's escaping not undone exactly", entry.message);
    }
  }
  return 0;
}
