/*
 * Turns journal entries into logins with a uid, and counts and reports the ones it drops. Take
 * lets JudgeEntry sort the entry first, and only a login goes on to the account lookup. Forged and
 * unreadable entries are counted in reports kept per trusted sender; a line that Count holds back
 * comes out through Flush, so Flush has to be called now and then, and with force at the end of a
 * run.
 */
#include "login_filter.h"

#include <utility>

namespace login_watch {
namespace {

// Accounts named in the "unknown account" lines: beyond this many, no more are said.
constexpr size_t kUnknownAccountsSaid = 10000;

// `name` for a line of the watcher's: a control byte (a newline that sshd wrote escaped)
// as "\ooo", so that a name cannot make a line of its own.
std::string Printable(const std::string &name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7f) {
      // The top two bits and the two groups of three below them become the digits: a newline (10)
      // gives \012, and 0x7f gives \177. Bytes from 0x80 up pass unchanged, so UTF-8 names stay
      // readable.
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      shown += octal;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

LoginFilter::LoginFilter(SourceSettings settings, std::function<void(const std::string &)> say,
                         std::string passwd_file)
    : settings_(std::move(settings)), say_(std::move(say)), accounts_(std::move(passwd_file)) {}

std::optional<AccountLogin> LoginFilter::Take(const JournalEntry &entry) {
  EntryVerdict verdict = JudgeEntry(entry, settings_);
  if (verdict.kind == EntryKind::kForged) {
    ++forged_;
    const auto line = ReportOf(forgeries_, ForgeryReport::Forged, verdict)
                          .Count(DescribeForgery(entry), ForgeryReport::Clock::now());
    if (line) say_(*line);
    return std::nullopt;
  }
  if (verdict.kind == EntryKind::kUnreadable) {
    ++unreadable_;
    const auto line =
        ReportOf(unreadable_entries_, ForgeryReport::Unreadable, verdict)
            .Count(DescribeForgery(entry) + ": " + verdict.problem, ForgeryReport::Clock::now());
    if (line) say_(*line);
    return std::nullopt;
  }
  if (verdict.kind != EntryKind::kLogin) return std::nullopt;
  // When the lookup throws, no counter or set has changed yet, so the same entry can be given
  // again without being counted twice.
  auto uid = accounts_.Uid(verdict.login.user, AccountCache::Clock::now());
  if (!uid) {
    ++unknown_;
    // The size test stands first so that the set stops growing at the limit; unknown_ goes on
    // counting.
    if (unknown_accounts_.size() < kUnknownAccountsSaid &&
        unknown_accounts_.insert(verdict.login.user).second) {
      say_("no account " + Printable(verdict.login.user) +
           " in the passwd database: its logins are skipped");
    }
    return std::nullopt;
  }
  return AccountLogin{std::move(verdict.login), std::move(*uid),
                      verdict.source != nullptr ? verdict.source->name : ""};
}

ForgeryReport &LoginFilter::ReportOf(std::map<std::string, ForgeryReport> &reports,
                                     ForgeryReport (*make)(const std::string &),
                                     const EntryVerdict &verdict) {
  // JudgeEntry sets verdict.source for both kinds that get here. Sources whose sender text is
  // equal share one report.
  const std::string sender = TrustedSender(settings_.Source(verdict.source->name));
  auto found = reports.find(sender);
  if (found == reports.end()) found = reports.emplace(sender, make(sender)).first;
  return found->second;
}

void LoginFilter::Flush(bool force) {
  const auto now = ForgeryReport::Clock::now();
  for (auto &[sender, report] : forgeries_) {
    if (const auto line = report.Flush(now, force)) say_(*line);
  }
  for (auto &[sender, report] : unreadable_entries_) {
    if (const auto line = report.Flush(now, force)) say_(*line);
  }
}

}  // namespace login_watch
