// From journal entries to the logins to analyse: the trust rule and parsers
// (JudgeEntry), the uid from the passwd database (through a cache), and the lines that
// say what was left out (forgeries and unreadable entries at most once a minute each,
// each unknown account once). Shared by login-watch and login-replay --journal.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "account_uid.h"
#include "forgery_report.h"
#include "journal_entry.h"
#include "login_sources.h"

namespace login_watch {

// A login to hand to the plugin: the login and its account's uid.
struct AccountLogin {
  Login login;
  std::string uid;
  const char *source = "";  // the name of the table's row that judged it ("ssh", ...)
};

class LoginFilter {
 public:
  // Borrows nothing: `say` is kept and called with each line (without a program name).
  // `passwd_file`: the file whose changes end what the account cache keeps.
  LoginFilter(SourceSettings settings, std::function<void(const std::string &)> say,
              std::string passwd_file = "/etc/passwd");

  // The login that `entry` reports, or nothing (no login, a forgery, an unreadable entry
  // of the daemon, an unknown account). Raises std::system_error (with getpwnam_r's
  // error) when the account of a login cannot be looked up for another reason than its
  // absence: the entry is then neither counted nor said, and may be given again.
  std::optional<AccountLogin> Take(const JournalEntry &entry);
  // Says the forgeries and unreadable entries not yet said when a minute has passed, or
  // all of them (`force`, at the end of a run).
  void Flush(bool force);

  unsigned long long Forged() const { return forged_; }
  unsigned long long Unreadable() const { return unreadable_; }
  unsigned long long UnknownAccounts() const { return unknown_; }

 private:
  // The report in `reports` of the sender that the source of `verdict` trusts, made with
  // `make` when it has none yet.
  ForgeryReport &ReportOf(std::map<std::string, ForgeryReport> &reports,
                          ForgeryReport (*make)(const std::string &), const EntryVerdict &verdict);

  SourceSettings settings_;
  std::function<void(const std::string &)> say_;
  // The reports of forgeries and of unreadable entries, one per trusted sender (its
  // TrustedSender), so that each line names whom the sources it counts trust.
  std::map<std::string, ForgeryReport> forgeries_;
  std::map<std::string, ForgeryReport> unreadable_entries_;
  AccountCache accounts_;
  std::set<std::string> unknown_accounts_;
  unsigned long long forged_ = 0;
  unsigned long long unreadable_ = 0;
  unsigned long long unknown_ = 0;
};

}  // namespace login_watch
