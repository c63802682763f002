#include "login_filter.h"

#include <utility>

#include "account_uid.h"

namespace login_watch {
namespace {

// Accounts named in the "unknown account" lines: beyond this many, no more are said.
constexpr size_t kUnknownAccountsSaid = 10000;

}  // namespace

LoginFilter::LoginFilter(SourceSettings settings, std::function<void(const std::string &)> say)
    : settings_(std::move(settings)), say_(std::move(say)) {}

std::optional<AccountLogin> LoginFilter::Take(const JournalEntry &entry) {
  EntryVerdict verdict = JudgeEntry(entry, settings_);
  if (verdict.kind == EntryKind::kForged) {
    ++forged_;
    const auto line = forgeries_.Count(DescribeForgery(entry), ForgeryReport::Clock::now());
    if (line) say_(*line);
    return std::nullopt;
  }
  if (verdict.kind != EntryKind::kLogin) return std::nullopt;
  auto uid = AccountUid(verdict.login.user);
  if (!uid) {
    ++unknown_;
    if (unknown_accounts_.size() < kUnknownAccountsSaid &&
        unknown_accounts_.insert(verdict.login.user).second) {
      say_("no account " + verdict.login.user + " in the passwd database: its logins are skipped");
    }
    return std::nullopt;
  }
  return AccountLogin{std::move(verdict.login), std::move(*uid)};
}

void LoginFilter::Flush(bool force) {
  if (const auto line = forgeries_.Flush(ForgeryReport::Clock::now(), force)) say_(*line);
}

}  // namespace login_watch
