// `login-watch --status`: what an administrator needs to know of the installed watcher,
// gathered from its state directory, the journal, the daemons' units and processes and the
// GeoIP files; the warnings, one line each with what to do; and the line the watcher logs
// at its start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "login_sources.h"
#include "source_activity.h"
#include "status_file.h"

namespace login_watch {

// One of the plugin's GeoIP City files: whether libGeoIP opens it as the plugin does, and
// the date of its data.
struct GeoIpFile {
  std::string path;
  std::string problem;  // empty when it opens
  std::string info;     // GeoIP_database_info's text
  int64_t built = -1;   // its data's date (Unix seconds), -1 when unknown
};

struct StatusFacts {
  uint64_t now_usec = 0;
  std::optional<WatchStatus> status;  // the watcher's status file, when there is one
  std::string status_problem;         // why it could not be read, when it could not
  bool watcher_runs = false;          // the process of the status file runs
  SourceSettings sources;             // the running watcher's, else the command line's
  std::vector<SourceActivity> activity;
  std::string journal_problem;  // the journal could not be read
  bool cursor_saved = false;
  uint64_t cursor_usec = 0;  // the saved position's time (0: unknown)
  std::vector<GeoIpFile> geoip;
  // The mail queue (mail/ of the state directory): the mails the sender has not handed to
  // sendmail yet, and the time the oldest of them was queued (0: none).
  size_t mails_queued = 0;
  uint64_t oldest_mail_usec = 0;
};

// The longest a mail may wait in the queue before --status warns: the sender retries a
// failed sendmail after at most 5 minutes, so a mail older than this has failed again.
inline constexpr uint64_t kMailLateUsec = 10ull * 60 * 1000000;

// The warnings of `facts`, one line each, saying what to do; empty when nothing needs
// attention.
std::vector<std::string> StatusWarnings(const StatusFacts &facts);
// The report: the lines of what was found, then "warning: ..." lines.
std::string StatusReportText(const StatusFacts &facts);

// The plugin's two GeoIP City files, as found now.
std::vector<GeoIpFile> ReadGeoIpFiles();
// "GeoIP: /usr/share/geoip/GeoLiteCity.dat (data of 2019-12-24), ..." or what is missing.
std::string GeoIpText(const std::vector<GeoIpFile> &files);
// The sources in words: "ssh (ssh.service, token: key), smb (smbd.service)".
std::string SourcesText(const SourceSettings &sources);

// Gathers the facts for the state directory `state_dir` and the journal `journal_dir`
// (empty: the system's); `sources`: the command line's, used when no status file names
// the running watcher's. Raises StateError when a state file is no file of login-watch's.
StatusFacts GatherStatus(const std::string &state_dir, const std::string &journal_dir,
                         const SourceSettings &sources);

}  // namespace login_watch
