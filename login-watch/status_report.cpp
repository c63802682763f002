/*
 * Collects what can be learned about the watcher from outside its process and words it as a
 * report. GatherStatus fills one StatusFacts from the state directory, the journal, the GeoIP
 * files and the mail queue; a state or journal failure is kept there as text, so the rest is still
 * gathered. StatusReportText then turns the facts into lines and ends with those of
 * StatusWarnings. These two read nothing but the facts given to them, so gathering has to come
 * first.
 */
#include "status_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "cursor_file.h"
#include "history_format/paths.h"
#include "journal_reader.h"
#include "mail_queue.h"
#include "refresh_status.h"
#include "state_error.h"
#include "time_text.h"

namespace login_watch {
namespace {

std::string DateText(int64_t seconds) {
  const std::string text = UtcText(static_cast<uint64_t>(seconds) * 1000000);
  return text.substr(0, 10);  // "YYYY-MM-DD"
}

std::string Count(unsigned long long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether the process `pid` is a login-watch that runs.
bool WatcherRuns(long pid) {
  // kill takes 0 and negative numbers as process groups, so they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only asks whether the process exists. EPERM means that it does,
  // under another user.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // A number can be given to another program after the watcher ended, so the process name has to
  // match as well.
  return std::getline(comm, name) && name == "login-watch";
}

const char kSambaAdvice[] =
    "in [global] of /etc/samba/smb.conf change the logging line to 'logging = systemd' "
    "(Debian's stock file has 'logging = file' further down, which overrides a line added "
    "above it) and add 'log level = 1 auth_json_audit:3'; check with testparm -sv | grep "
    "-E 'logging|log level' (logging = systemd, log level = 1), then systemctl restart smbd";

}  // namespace

std::string SourcesText(const SourceSettings &sources) {
  std::string text;
  for (const SourceChoice &choice : sources.sources) {
    if (!choice.on) continue;
    if (!text.empty()) text += ", ";
    text += std::string(choice.source->name) + " (" + choice.unit;
    if (std::string(choice.source->name) == "ssh") {
      text += std::string(", token ") + (choice.token ? "key" : "none");
    }
    text += ")";
  }
  return text.empty() ? std::string("none") : text;
}

std::vector<GeoIpFile> ReadGeoIpFiles() {
  std::vector<GeoIpFile> files;
  for (const bool v4 : {true, false}) {
    const geoip_city_writer::DatabaseStatus status = geoip_city_writer::ReadDatabaseStatus(
        v4 ? abnormal_login::kGeoIpV4Path : abnormal_login::kGeoIpV6Path,
        v4 ? geoip_city_writer::Family::kIpv4 : geoip_city_writer::Family::kIpv6);
    files.push_back({status.path, status.problem, status.info, status.built});
  }
  return files;
}

std::string GeoIpText(const std::vector<GeoIpFile> &files) {
  std::string text;
  for (const GeoIpFile &file : files) {
    if (!text.empty()) text += "; ";
    text += file.path;
    // A problem hides the other fields. A build time of 0 or more is shown as a date, and with a
    // negative one the file's own info text is shown in its place.
    if (!file.problem.empty()) {
      text += ": " + file.problem;
    } else if (file.built >= 0) {
      text += " (data built " + DateText(file.built) + ")";
    } else {
      text += " (\"" + file.info + "\")";
    }
  }
  return text;
}

std::vector<std::string> StatusWarnings(const StatusFacts &facts) {
  std::vector<std::string> warnings;
  // Comes first because after a failed read the watcher may look stopped just for lack of a
  // status.
  if (!facts.status_problem.empty()) {
    warnings.push_back("the watcher's status cannot be read: " + facts.status_problem);
  } else if (!facts.watcher_runs) {
    warnings.push_back(std::string("the watcher does not run") +
                       (facts.status ? " (its last run stopped)" : " (it never ran here)") +
                       ": systemctl start abnormal-login-watch; journalctl -u "
                       "abnormal-login-watch says why it stopped");
  }
  // A stopped run can leave its waiting login in the file; only a running watcher still tries it.
  if (facts.watcher_runs && facts.status && facts.status->waiting) {
    const WatchStatus &status = *facts.status;
    warnings.push_back("analyses fail: a login waits since " + UtcText(status.waiting_since_usec) +
                       " (" + Count(status.waiting_tries, "try", "tries") +
                       "): " + status.waiting_reason +
                       "; the watcher tries it again and the later logins wait behind it: "
                       "mend the cause (the plugin's data directory, the disk), journalctl -u "
                       "abnormal-login-watch says more");
  }
  if (!facts.journal_problem.empty()) {
    warnings.push_back("the journal cannot be read: " + facts.journal_problem +
                       " (run --status as root, or as a member of the systemd-journal group)");
  }
  for (const SourceActivity &source : facts.activity) {
    // A single audit entry found is enough to leave this out, even without a login, as it shows
    // that Samba's logging reaches the journal.
    if (source.name == "smb" && source.daemon_runs && source.last_audit_usec == 0) {
      const std::string where =
          source.looked_at == 0
              ? "no entry of " + source.unit + " there at all"
              : "in the last " + Count(source.looked_at, "entry", "entries") + " of " + source.unit;
      warnings.push_back("smbd runs, but no audit of an SMB login reached the journal (" + where +
                         "): Samba's 'logging' does not go to the journal; " + kSambaAdvice +
                         "; an SMB login then shows here");
    }
  }
  bool any_geoip = false;
  // One usable file is enough to keep the warning away; an empty list also counts as no data.
  for (const GeoIpFile &file : facts.geoip) any_geoip = any_geoip || file.problem.empty();
  if (!any_geoip) {
    warnings.push_back(
        "no GeoIP data (" + GeoIpText(facts.geoip) +
        "): logins without a token (SSH passwords, every SMB login) cannot alert and new "
        "sources get no country; install geoip-database (Debian's country data) or set up "
        "geoipupdate, then run geoip-city-refresh refresh");
  }
  // Both are needed: pending alerts alone may just be on their way, and a past failure with an
  // empty outbox has nothing left to deliver.
  if (facts.status && facts.status->pending > 0 && facts.status->hook_failure_usec != 0) {
    warnings.push_back(Count(facts.status->pending, "alert waits", "alerts wait") +
                       " in the outbox; the hook last failed at " +
                       UtcText(facts.status->hook_failure_usec) + ": " +
                       facts.status->hook_failure +
                       "; check LOGIN_WATCH_ON_ALERT in /etc/default/abnormal-login-watch "
                       "(the hook runs in the service's sandbox)");
  }
  // The limit is added to the mail's time instead of subtracting the times: a mail stamped 5
  // seconds ahead of the clock would make the unsigned difference huge and the warning false.
  if (facts.mails_queued > 0 && facts.oldest_mail_usec != 0 &&
      facts.now_usec > facts.oldest_mail_usec + kMailLateUsec) {
    warnings.push_back(Count(facts.mails_queued, "mail waits", "mails wait") +
                       " in the mail queue since " + UtcText(facts.oldest_mail_usec) +
                       ": sendmail does not take them; journalctl -u abnormal-login-mail says "
                       "why (LOGIN_WATCH_MAIL_TO in /etc/default/abnormal-login-watch, the "
                       "mail system)");
  }
  return warnings;
}

std::string StatusReportText(const StatusFacts &facts) {
  std::string text;
  auto line = [&text](const std::string &one) { text += one + "\n"; };
  const WatchStatus *status = facts.status ? &*facts.status : nullptr;
  if (status != nullptr) {
    line(std::string("watcher: ") + (facts.watcher_runs ? "runs" : "does not run") +
         (facts.watcher_runs ? " since " : ", last started ") + UtcText(status->started_usec) +
         " (pid " + std::to_string(status->pid) + "); alerts go to " + status->channels);
  } else {
    line("watcher: no status in the state directory (it never ran here)");
  }
  line("sources: " + SourcesText(facts.sources));
  for (const SourceActivity &source : facts.activity) {
    std::string one = "  " + source.name + ": " + source.unit +
                      (source.unit_installed ? " installed" : " not installed") + ", " +
                      (source.name == "ssh" ? "sshd" : "smbd") +
                      (source.daemon_runs ? " runs" : " does not run") + "; ";
    // A login time wins; else looked_at separates a unit with no entries from one whose entries,
    // say 500, held no login. Only in the latter case is the time of an audit shown.
    if (source.last_login_usec != 0) {
      one += "last login " + UtcText(source.last_login_usec);
    } else if (source.looked_at == 0) {
      one += "no entry of " + source.unit + " in the journal";
    } else {
      one += "no login in the journal's last " + Count(source.looked_at, "entry", "entries") +
             " of " + source.unit;
      if (source.last_audit_usec != 0)
        one += " (last audit " + UtcText(source.last_audit_usec) + ")";
    }
    line(one);
  }
  if (!facts.cursor_saved) {
    line("journal position: none saved yet");
  } else {
    // A cursor whose time came out as 0 is still a saved position, so it gets its own text instead
    // of a date in 1970.
    line("journal position: " +
         (facts.cursor_usec != 0 ? UtcText(facts.cursor_usec) : std::string("(no time in it)")) +
         " (the saved cursor)");
  }
  if (status != nullptr) {
    if (status->learning) {
      line("learning from the journal's past: " + Count(status->learned_logins, "login", "logins") +
           " so far");
    } else if (status->learned_logins != 0 || status->learned_alerts != 0) {
      // With both counts at 0 there is nothing to tell, so no line is given. Alerts found while
      // learning are listed as not sent.
      line("learned from the journal's past: " + Count(status->learned_logins, "login", "logins") +
           " of " + Count(status->learned_users, "user", "users") + "; " +
           Count(status->learned_alerts, "alert", "alerts") +
           " not sent (login-replay --journal --backtest --explain shows them)");
    }
    line("logins analysed: " + std::to_string(status->analysed) + " since the start, " +
         std::to_string(status->analysed_today) +
         " today; alerts raised: " + std::to_string(status->alerts) + " since the start, " +
         std::to_string(status->alerts_today) + " today");
    line("alerts pending: " + std::to_string(status->pending) + " (in the outbox)");
    line("hook: " +
         (status->hook_failure_usec != 0
              ? "last failure " + UtcText(status->hook_failure_usec) + ": " + status->hook_failure
              : std::string("no failure")));
    line("status written " + UtcText(status->written_usec));
  }
  if (facts.mails_queued > 0) {
    line("mail queue: " + std::to_string(facts.mails_queued) + " waiting, the oldest since " +
         UtcText(facts.oldest_mail_usec));
  }
  line("GeoIP: " + GeoIpText(facts.geoip));
  for (const std::string &warning : StatusWarnings(facts)) line("warning: " + warning);
  return text;
}

namespace {

// The mails queued: the queue's entries but its temporary files (".<id>.new"), by their
// modification times. Nothing when there is no queue (no mail set, or none queued yet).
void LookAtMailQueue(const std::string &state_dir, StatusFacts &facts) {
  const std::string queue = state_dir + "/" + kMailQueue;
  // Closes the directory on leaving, but only when opendir gave one, since unique_ptr does not
  // call its deleter on null.
  const std::unique_ptr<DIR, int (*)(DIR *)> directory(opendir(queue.c_str()), &closedir);
  if (!directory) return;
  while (const dirent *entry = readdir(directory.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat file {};
    // A mail removed since readdir named it fails here and is simply not counted. Links are not
    // followed, so a link counts as no regular file.
    if (fstatat(dirfd(directory.get()), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode)) {
      continue;
    }
    ++facts.mails_queued;
    // In microseconds like the other times: 2 s and 500000 ns make 2000500.
    const uint64_t usec = static_cast<uint64_t>(file.st_mtim.tv_sec) * 1000000 +
                          static_cast<uint64_t>(file.st_mtim.tv_nsec) / 1000;
    if (facts.oldest_mail_usec == 0 || usec < facts.oldest_mail_usec) facts.oldest_mail_usec = usec;
  }
}

}  // namespace

StatusFacts GatherStatus(const std::string &state_dir, const std::string &journal_dir,
                         const SourceSettings &sources) {
  StatusFacts facts;
  facts.now_usec = RealtimeNowUsec();
  // The caller's choice holds until a status is loaded; then the watcher's own choice replaces it,
  // so that the journal is searched for the units the run used.
  facts.sources = sources;
  // No state directory: the watcher never ran here, and there is nothing to read.
  struct stat directory {};
  // Only ENOENT counts as never run. Another failure, such as a denied path, goes on to
  // LoadStatus, which raises it as a status problem.
  const bool never_ran = stat(state_dir.c_str(), &directory) != 0 && errno == ENOENT;
  if (!never_ran) {
    try {
      facts.status = LoadStatus(state_dir);
      if (facts.status) {
        facts.sources = facts.status->sources;
        // A run killed before it could write its stop leaves the flag false, so the process is
        // checked as well.
        facts.watcher_runs = !facts.status->stopped && WatcherRuns(facts.status->pid);
      }
      // Read after the status, so that a cursor that cannot be read leaves the status facts in
      // place and only adds the problem.
      const std::optional<std::string> cursor = LoadCursor(state_dir);
      facts.cursor_saved = cursor.has_value();
      if (cursor) facts.cursor_usec = CursorRealtime(*cursor);
    } catch (const StateError &error) {
      facts.status_problem = error.what();
    }
  }
  try {
    // Has to follow the status, which may have replaced facts.sources. A journal failure does not
    // stop the GeoIP and mail parts.
    facts.activity = LookAtSources(journal_dir, facts.sources);
  } catch (const JournalError &error) {
    facts.journal_problem = error.what();
  }
  facts.geoip = ReadGeoIpFiles();
  LookAtMailQueue(state_dir, facts);
  return facts;
}

}  // namespace login_watch
