// The passwd lookups of the login sources: "no such account" apart from a database that
// cannot be asked (getpwnam_r's errors, injected through the tests' fault plan), and the
// cache that keeps the answers until the passwd database changes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "account_uid.h"
#include "faults.h"
#include "login_filter.h"
#include "login_sources.h"

namespace login_watch {
namespace {

namespace faults = testing_ground::faults;
using std::chrono::seconds;

constexpr char kMissing[] = "no-such-account-of-login-watch";

std::string OwnName() {
  const passwd *own = getpwuid(getuid());
  return own != nullptr ? own->pw_name : "root";
}

class AccountLookupTest : public testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    std::string pattern = testing::TempDir() + "account-lookup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    passwd_ = directory_ + "/passwd";
    Write("root:x:0:0::/root:/bin/sh\n");
  }
  void TearDown() override {
    faults::Reset();
    unlink(passwd_.c_str());
    rmdir(directory_.c_str());
  }
  void Write(const std::string &text) { std::ofstream(passwd_, std::ios::app) << text; }

  std::string directory_;
  std::string passwd_;
};

TEST_F(AccountLookupTest, NoSuchAccountIsNotAFailedLookup) {
  const std::string own = OwnName();
  EXPECT_EQ(AccountUid(own), std::to_string(getpwnam(own.c_str())->pw_uid));
  EXPECT_FALSE(AccountUid(kMissing).has_value());
  struct {
    int error;
    bool raises;
  } cases[] = {
      {EIO, true},     {EMFILE, true}, {ENFILE, true}, {EACCES, true},
      {EAGAIN, true},  {ENOMEM, true}, {ERANGE, true},  // a buffer that never suffices
      {ENOENT, false}, {ESRCH, false},  // what some NSS modules give for "not found"
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.error);
    faults::FailAccountLookup(test.error);
    if (!test.raises) {
      EXPECT_FALSE(AccountUid(own).has_value());
      continue;
    }
    try {
      AccountUid(own);
      ADD_FAILURE() << "no raise";
    } catch (const std::system_error &error) {
      EXPECT_EQ(error.code().value(), test.error);
      EXPECT_NE(std::string(error.what()).find(own), std::string::npos) << error.what();
    }
  }
}

TEST_F(AccountLookupTest, FailedLookupRaisesFromTakeAndTheEntryCanBeGivenAgain) {
  const std::string own = OwnName();
  const JournalEntry entry{"Accepted password for " + own + " from 203.0.113.9 port 1 ssh2", "0",
                           "ssh.service", "sshd", 1766685969050074};
  std::vector<std::string> said;
  LoginFilter filter(
      SourceSettings(), [&said](const std::string &line) { said.push_back(line); }, passwd_);
  faults::FailAccountLookup(EIO, own);
  EXPECT_THROW(filter.Take(entry), std::system_error);
  EXPECT_THROW(filter.Take(entry), std::system_error);  // a failure is not kept
  EXPECT_EQ(filter.UnknownAccounts(), 0u);
  EXPECT_TRUE(said.empty());
  faults::Reset();
  const auto login = filter.Take(entry);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->uid, std::to_string(getpwnam(own.c_str())->pw_uid));
  EXPECT_TRUE(filter.Take(entry).has_value());
  EXPECT_EQ(faults::Calls("getpwnam_r"), 1u);  // the second from the cache
}

// A source trusted as a system user (Postfix's): its uid is looked up only for an entry of
// its unit and process, kept once found, asked again while missing or failing; a lookup
// that fails makes the entry unreadable, not a forgery nor a raise.
TEST_F(AccountLookupTest, ASystemUsersUidIsLookedUpWhenItsLoginComes) {
  const std::string own = OwnName();
  const std::string own_uid = std::to_string(getpwnam(own.c_str())->pw_uid);
  const std::string text =
      "EAA29AAA5A7: client=unknown[203.0.113.9], sasl_method=PLAIN, "
      "sasl_username=alice";
  SourceSettings settings;
  EXPECT_EQ(faults::Calls("getpwnam_r"), 0u);  // nothing looked up beforehand
  SourceChoice &smtp = settings.Source("smtp");
  const JournalEntry other_unit{text, own_uid, "session-1.scope", "postfix/smtpd", 1, "logger"};
  const JournalEntry genuine{text, own_uid, "postfix@-.service", "postfix/smtpd", 1, "smtpd"};
  faults::FailAccountLookup(EIO, own, 0);  // the first lookup of the own account fails
  struct {
    std::string account;
    int error;  // of getpwnam_r (as planned above), 0: none
    const JournalEntry &entry;
    EntryKind kind;
    size_t calls;  // getpwnam_r's calls so far
  } steps[] = {
      {own, 0, other_unit, EntryKind::kForged, 0},     // refused before any lookup
      {kMissing, 0, genuine, EntryKind::kForged, 1},   // no such user: nothing trusted
      {kMissing, 0, genuine, EntryKind::kForged, 2},   // asked again
      {own, EIO, genuine, EntryKind::kUnreadable, 3},  // cannot be told
      {own, 0, genuine, EntryKind::kLogin, 4},
      {own, 0, genuine, EntryKind::kLogin, 4},  // kept
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.account + " " + step.entry.unit + " " + std::to_string(step.error));
    smtp.trusted_account = step.account;
    const EntryVerdict verdict = JudgeEntry(step.entry, settings);
    EXPECT_EQ(verdict.kind, step.kind);
    if (step.kind == EntryKind::kUnreadable) {
      EXPECT_NE(verdict.problem.find("cannot look up the account " + own), std::string::npos)
          << verdict.problem;
    }
    EXPECT_EQ(faults::Calls("getpwnam_r"), step.calls);
  }
}

TEST_F(AccountLookupTest, AnswersAreKeptUntilTheDatabaseChanges) {
  const std::string own = OwnName();
  AccountCache cache(passwd_);
  const auto t0 = AccountCache::Clock::now();
  struct {
    int at_seconds;
    const char *user;  // nullptr: the own account
    size_t calls;      // getpwnam_r's calls after this lookup
    bool change_before = false;
  } steps[] = {
      {0, nullptr, 1},        {30, nullptr, 1},   // found: kept
      {0, kMissing, 2},       {59, kMissing, 2},  // missing: kept for less than a minute
      {61, kMissing, 3},      {61, nullptr, 3},   // found: kept while the file stays
      {62, nullptr, 4, true},                     // the file changed: asked again
      {62, kMissing, 5},                          // everything is forgotten on a change
      {62, nullptr, 5},       {600, nullptr, 5},
      {663, nullptr, 6},  // found, but kept no longer than kFoundLifetime
  };
  for (const auto &step : steps) {
    const std::string user = step.user != nullptr ? step.user : own;
    SCOPED_TRACE(user + " at " + std::to_string(step.at_seconds));
    if (step.change_before) Write("added:x:4242:4242::/:/bin/sh\n");
    const auto uid = cache.Uid(user, t0 + seconds(step.at_seconds));
    EXPECT_EQ(uid.has_value(), step.user == nullptr);
    EXPECT_EQ(faults::Calls("getpwnam_r"), step.calls);
  }
  // A failed lookup is never kept: the next one asks again.
  faults::FailAccountLookup(EIO);
  EXPECT_THROW(cache.Uid("other", t0 + seconds(664)), std::system_error);
  EXPECT_THROW(cache.Uid("other", t0 + seconds(664)), std::system_error);
  EXPECT_EQ(faults::Calls("getpwnam_r"), 8u);
}

}  // namespace
}  // namespace login_watch
