#include "weekly_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "digest_message.h"
#include "ledger.h"
#include "ledger_digest.h"
#include "report_page.h"
#include "since_date.h"
#include "state_calls.h"
#include "state_error.h"
#include "state_files.h"

namespace login_watch {
namespace {

constexpr off_t kMarkLimit = 4096;

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// The local midnight `days` days after the day of `parts` (mktime mends the overflow and
// finds the zone's offset of that day, so a week over a change of summer time is right).
int64_t MidnightAfter(struct tm parts, int days) {
  parts.tm_mday += days;
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

}  // namespace

DigestWeek WeekOf(int64_t time) {
  const time_t when = static_cast<time_t>(time);
  struct tm parts {};
  localtime_r(&when, &parts);
  const int since_monday = (parts.tm_wday + 6) % 7;
  DigestWeek week;
  week.start = MidnightAfter(parts, -since_monday);
  week.end = MidnightAfter(parts, 7 - since_monday);
  const time_t start = static_cast<time_t>(week.start);
  struct tm first {};
  localtime_r(&start, &first);
  char name[16];
  week.name = std::string(name, strftime(name, sizeof name, "%Y-%m-%d", &first));
  return week;
}

std::vector<DigestWeek> WeeksDue(const std::string &last_sent, int64_t now) {
  const DigestWeek current = WeekOf(now);
  const DigestWeek last_over = WeekOf(current.start - 1);
  const std::optional<int64_t> sent = ledger_page::SinceDate(last_sent);
  std::vector<DigestWeek> due;
  if (!sent) {
    due.push_back(last_over);
    return due;
  }
  // The weeks after the mark's, the latest kDigestCatchUpWeeks of them; none when the mark
  // is of the last week over or later (a clock set back).
  DigestWeek week = WeekOf(*sent);
  if (week.start >= last_over.start) return due;
  // (one step a week: a mark of decades ago is a few thousand steps)
  for (week = WeekOf(week.end); week.start <= last_over.start; week = WeekOf(week.end)) {
    due.push_back(week);
  }
  if (due.size() > kDigestCatchUpWeeks) due.erase(due.begin(), due.end() - kDigestCatchUpWeeks);
  return due;
}

std::string ReadDigestMark(const std::string &state_dir) {
  const StateDescriptor state = OpenStateDirectory(state_dir);
  const StateDescriptor file =
      OpenStateFile(state.get(), state_dir, kDigestMark, O_RDONLY, 0, kMarkLimit);
  if (!file.valid()) return std::string();
  std::string text = ReadStateFile(file.get(), state_dir + "/" + kDigestMark, kMarkLimit);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void WriteDigestMark(const std::string &state_dir, const std::string &week) {
  const StateDescriptor state = OpenStateDirectory(state_dir);
  const std::string temporary = std::string(".") + kDigestMark + ".new";
  const std::string path = state_dir + "/" + temporary;
  if (StateUnlinkAt(state.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
    throw StateError("cannot remove " + path + ": " + std::strerror(errno));
  }
  {
    const StateDescriptor file = OpenStateFile(state.get(), state_dir, temporary.c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL, 0600, kMarkLimit);
    WriteStateFile(file.get(), path, week + "\n");
    if (StateDataSync(file.get()) != 0) {
      throw StateError("cannot sync " + path + ": " + std::strerror(errno));
    }
  }
  if (StateRenameAt(state.get(), temporary.c_str(), kDigestMark) != 0) {
    throw StateError("cannot rename " + path + ": " + std::strerror(errno));
  }
  SyncStateDirectory(state.get(), state_dir);
}

std::string ComposeDigest(const MailSettings &settings, const DigestWeek &week,
                          const std::string &to, int64_t now) {
  DigestFacts facts;
  facts.week_start = week.start;
  facts.week_end = week.end;
  facts.week = week.name;
  facts.to = to;
  facts.host = settings.host.empty() ? HostName() : settings.host;
  facts.now = now;
  const std::string ledger = settings.state_dir + "/" + ledger::kLedgerFileName;
  struct stat status {};
  if (lstat(ledger.c_str(), &status) != 0 && errno == ENOENT) {
    facts.ledger_note = "login-watch has kept no ledger yet: " + ledger + " does not exist";
  } else if (S_ISREG(status.st_mode) && status.st_size == 0) {
    facts.ledger_note = "the ledger " + ledger + " is empty";
  }
  if (facts.ledger_note.empty()) {
    facts.digest = ledger_page::ReadLedgerDigest(ledger, week.start, week.end);
  } else {
    facts.digest.since = week.start;
    facts.digest.until = week.end;
  }
  facts.page = ledger_page::ReportPageOf(facts.digest, now);
  return DigestMessage(facts);
}

DigestRun SendDigests(const MailSettings &settings, const std::string &to, int64_t now,
                      const std::function<void(const std::string &)> &say,
                      const std::atomic<bool> &cancel) {
  DigestRun run;
  const std::string mark = ReadDigestMark(settings.state_dir);
  const std::vector<DigestWeek> due = WeeksDue(mark, now);
  if (due.empty()) {
    say("the digest of the week of " + mark + " was mailed already; none is due");
    return run;
  }
  for (const DigestWeek &week : due) {
    if (cancel.load()) {
      run.failure = "stopped";
      break;
    }
    std::string message;
    try {
      message = ComposeDigest(settings, week, to, now);
    } catch (const ledger_page::LedgerPageError &error) {
      run.failure = error.what();
    }
    if (run.failure.empty()) run.failure = RunSendmail(settings, to, message, cancel);
    if (!run.failure.empty()) {
      say("the digest of the week of " + week.name + " to " + to +
          " was not mailed: " + run.failure + "; it is tried again at the next run");
      break;
    }
    WriteDigestMark(settings.state_dir, week.name);
    ++run.sent;
    say("mailed the digest of the week of " + week.name + " to " + to);
  }
  return run;
}

}  // namespace login_watch
