// From journal entries to the logins to analyse: the trust rule and parsers
// (JudgeEntry), the uid from the passwd database, and the lines that say what was left
// out (forgeries at most once a minute, each unknown account once). Shared by
// login-watch and login-replay --journal.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "forgery_report.h"
#include "journal_entry.h"
#include "login_sources.h"

namespace login_watch {

// A login to hand to the plugin: the login and its account's uid.
struct AccountLogin {
  Login login;
  std::string uid;
};

class LoginFilter {
 public:
  // Borrows nothing: `say` is kept and called with each line (without a program name).
  LoginFilter(SourceSettings settings, std::function<void(const std::string &)> say);

  // The login that `entry` reports, or nothing (no login, a forgery, an unknown account).
  std::optional<AccountLogin> Take(const JournalEntry &entry);
  // Says the forgeries not yet said when a minute has passed, or all of them (`force`,
  // at the end of a run).
  void Flush(bool force);

  unsigned long long Forged() const { return forged_; }
  unsigned long long UnknownAccounts() const { return unknown_; }

 private:
  SourceSettings settings_;
  std::function<void(const std::string &)> say_;
  ForgeryReport forgeries_;
  std::set<std::string> unknown_accounts_;
  unsigned long long forged_ = 0;
  unsigned long long unknown_ = 0;
};

}  // namespace login_watch
