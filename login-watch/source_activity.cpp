/*
 * Gathers, for each enabled login source, whether its unit file exists, whether its process runs
 * and when the journal last shows a login of it. LookAtSources drives this: it fills a
 * SourceActivity from UnitInstalled and ProcessRuns, then hands it to LookBack, which opens the
 * journal anew for each source. LookBack walks from the newest entry to older ones, and stops at
 * the first accepted login, at the limit or at the journal's start.
 */
#include "source_activity.h"

#include <dirent.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "journal_entry.h"
#include "journal_reader.h"
#include "smb_login.h"

namespace login_watch {
namespace {

struct JournalCloser {
  void operator()(sd_journal *journal) const { sd_journal_close(journal); }
};
using JournalHandle = std::unique_ptr<sd_journal, JournalCloser>;

// The sd-journal calls return a negative errno value on failure and do not set errno. Zero and
// positive results pass, so a caller can still use them.
void Check(int status, const std::string &what) {
  if (status < 0) throw JournalError("cannot " + what + ": " + std::strerror(-status));
}

std::string Field(sd_journal *journal, const char *name) {
  const void *data = nullptr;
  size_t length = 0;
  if (sd_journal_get_data(journal, name, &data, &length) < 0) return std::string();
  // The journal hands out "NAME=value", so the name and the "=" are skipped: for "_UID=1000" that
  // is 5 of 9 bytes, leaving "1000". A field that is absent or cannot be read gives an empty
  // string.
  const size_t prefix = std::strlen(name) + 1;
  if (length < prefix) return std::string();
  return std::string(static_cast<const char *>(data) + prefix, length - prefix);
}

JournalHandle Open(const std::string &journal_dir) {
  sd_journal *journal = nullptr;
  const int status = journal_dir.empty()
                         ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY)
                         : sd_journal_open_directory(&journal, journal_dir.c_str(), 0);
  Check(status, "open the journal");
  return JournalHandle(journal);
}

// The newest login (and audit) of one source, over at most `limit` of its unit's entries.
void LookBack(const std::string &journal_dir, const SourceSettings &only,
              const SourceChoice &choice, SourceActivity &activity, unsigned limit) {
  const std::optional<std::string> uid = TrustedUid(choice.trusted_account);
  if (!uid) return;  // no such system user: its daemon is not installed
  const JournalHandle journal = Open(journal_dir);
  const std::string unit_match = "_SYSTEMD_UNIT=" + activity.unit;
  Check(sd_journal_add_match(journal.get(), unit_match.data(), unit_match.size()),
        "filter the journal");
  // Matches on different fields must both hold, so entries of the unit written under another uid
  // are not even counted against the limit.
  const std::string uid_match = "_UID=" + *uid;
  Check(sd_journal_add_match(journal.get(), uid_match.data(), uid_match.size()),
        "filter the journal");
  Check(sd_journal_seek_tail(journal.get()), "seek the journal");
  for (;;) {
    // Tested before each step back, so at most `limit` entries are read. The flag tells that the
    // bound ended the search, not that older entries exist.
    if (activity.looked_at >= limit) {
      activity.cut_short = true;
      return;
    }
    const int moved = sd_journal_previous(journal.get());
    Check(moved, "read the journal");
    if (moved == 0) return;
    ++activity.looked_at;
    JournalEntry entry;
    entry.message = Field(journal.get(), "MESSAGE");
    entry.uid = Field(journal.get(), "_UID");
    entry.unit = Field(journal.get(), "_SYSTEMD_UNIT");
    entry.syslog_identifier = Field(journal.get(), "SYSLOG_IDENTIFIER");
    entry.comm = Field(journal.get(), "_COMM");
    if (sd_journal_get_realtime_usec(journal.get(), &entry.realtime_usec) < 0) continue;
    const EntryVerdict verdict = JudgeEntry(entry, only);
    const bool audit = activity.name == "smb" && LooksLikeSmbAuthentication(entry.message);
    // The walk goes backwards, so the first audit met is the newest; the test for 0 keeps older
    // ones from replacing it.
    if (audit && activity.last_audit_usec == 0) activity.last_audit_usec = entry.realtime_usec;
    if (verdict.kind == EntryKind::kLogin) {
      activity.last_login_usec = entry.realtime_usec;
      // A login is itself an authentication, so it fills the audit time when no newer audit did,
      // for sources other than smb too.
      if (activity.last_audit_usec == 0) activity.last_audit_usec = entry.realtime_usec;
      return;
    }
  }
}

}  // namespace

bool UnitInstalled(const std::string &unit) {
  // A slash could lead the path out of the directories below.
  if (unit.empty() || unit.find('/') != std::string::npos) return false;
  for (const char *directory : {"/etc/systemd/system/", "/run/systemd/system/",
                                "/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
    struct stat status {};
    // stat follows links, so a link to a unit file counts, while a unit masked by a link to
    // /dev/null is no regular file and does not.
    if (stat((directory + unit).c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
  }
  return false;
}

bool ProcessRuns(const std::string &name) {
  const std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), &closedir);
  if (!proc) return false;
  while (const dirent *entry = readdir(proc.get())) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string text;
    // A process may end between the listing and this read; the read then fails and the search goes
    // on. The kernel cuts comm to 15 characters, so `name` has to be given in that form.
    if (std::getline(comm, text) && text == name) return true;
  }
  return false;
}

std::vector<SourceActivity> LookAtSources(const std::string &journal_dir,
                                          const SourceSettings &sources, unsigned limit) {
  std::vector<SourceActivity> activities;
  for (const SourceChoice &choice : sources.sources) {
    if (!choice.on) continue;
    SourceActivity activity;
    activity.name = choice.source->name;
    activity.unit = choice.unit;
    activity.unit_installed = UnitInstalled(activity.unit);
    activity.daemon_runs = ProcessRuns(choice.source->process);
    SourceSettings only = sources;
    // In this copy only the current source is on, so that a login verdict in LookBack is about
    // this source and not another enabled one.
    for (SourceChoice &other : only.sources) other.on = other.source == choice.source;
    LookBack(journal_dir, only, choice, activity, limit);
    activities.push_back(activity);
  }
  return activities;
}

}  // namespace login_watch
