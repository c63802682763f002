// Users by name: the USER operand of show and forget as a uid or an account's name, the
// name printed beside each uid by users, show and export, and --local-time in the zone
// of the TZ the program runs with.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "history_test.h"

namespace history_test {
namespace {

using testing_ground::kFirst;

// A uid that no account has on any machine the tests run on (checked in SetUp).
constexpr long kNoAccount = 4000000001;
// 2024-07-01T12:00:00Z: summer time where the zone has one.
constexpr long kSummer = 1719835200;

// An account besides root's: the one of the user who runs the test, or daemon's when that
// is root or has none. Nothing when neither exists.
struct Account {
  std::string name;
  long uid = 0;
};
std::optional<Account> OtherAccount() {
  const uid_t self = geteuid();
  if (self != 0 && AccountName(self)) return Account{*AccountName(self), static_cast<long>(self)};
  const passwd *daemon = getpwnam("daemon");
  if (daemon == nullptr || daemon->pw_uid == 0) return std::nullopt;
  return Account{daemon->pw_name, static_cast<long>(daemon->pw_uid)};
}

// The history: root (uid 0) with two sources, a uid without account with one, and the
// other account with one.
class NamesTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    ASSERT_EQ(AccountName(0), std::optional<std::string>("root"));
    ASSERT_EQ(AccountName(kNoAccount), std::nullopt);
    Login("0", "192.0.2.10", "tk-root-0001", kFirst);
    Login("0", "198.51.100.7", "tk-root-0002", kFirst + 100);
    Login(std::to_string(kNoAccount), "203.0.113.5", "tk-gone-0003", kSummer);
    if (other_) Login(std::to_string(other_->uid), "192.0.2.99", "tk-other", kFirst);
  }
  const std::optional<Account> other_ = OtherAccount();
  // login-history run with TZ=`zone` in its environment.
  ProgramRun HistoryIn(const std::string &zone, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"TZ=" + zone, kProgram, "--file", Paths().database});
    return Run("/usr/bin/env", arguments);
  }
};

// --- USER: a uid or a name ---------------------------------------------------------------

struct UserArgument {
  const char *name;
  std::string argument;  // empty: the name of OtherAccount (skipped without one)
  int exit_status;
  long uid;  // the uid it stands for (exit status 0)
};

class UserArgumentTest : public NamesTest, public ::testing::WithParamInterface<UserArgument> {};

TEST_P(UserArgumentTest, StandsForItsUidInShowAndForget) {
  std::string argument = GetParam().argument;
  long uid = GetParam().uid;
  if (argument.empty()) {
    if (!other_) GTEST_SKIP() << "no account besides root's";
    argument = other_->name;
    uid = other_->uid;
  }
  const Rows before = Everything();
  const ProgramRun shown = History({"show", argument});
  const ProgramRun forgot = History({"forget", argument, "--all-sources", "--dry-run"});
  EXPECT_EQ(shown.exit_status, GetParam().exit_status) << shown.err;
  EXPECT_EQ(forgot.exit_status, GetParam().exit_status) << forgot.err;
  EXPECT_EQ(Everything(), before);
  if (GetParam().exit_status != 0) {
    const std::string message = "login-history: no account is named '" + argument +
                                "' in the passwd database (a user without one is given by uid)\n";
    EXPECT_EQ(shown.err, message);
    EXPECT_EQ(forgot.err, message);
    EXPECT_EQ(shown.out + forgot.out, "");
    return;
  }
  const auto name = AccountName(uid);
  const std::string head =
      "uid " + std::to_string(uid) + (name ? " (" + *name + ")" : std::string()) + ": ";
  EXPECT_EQ(Lines(shown.out)[0].rfind(head, 0), 0u) << shown.out;
  EXPECT_TRUE(Contains(forgot.out, "uid " + std::to_string(uid) + ": ")) << forgot.out;
  const Json::Value user = ParseJson(Lines(History({"show", argument, "--json"}).out)[0]);
  EXPECT_EQ(user["uid"].asInt64(), uid);
  EXPECT_EQ(user["name"], name ? Json::Value(*name) : Json::Value()) << user;
}

INSTANTIATE_TEST_SUITE_P(
    Operands, UserArgumentTest,
    ::testing::Values(
        // clang-format off
        UserArgument{"uid", "0", 0, 0},
        UserArgument{"name", "root", 0, 0},
        UserArgument{"name_of_another_account", "", 0, 0},
        UserArgument{"uid_without_account", std::to_string(kNoAccount), 0, kNoAccount},
        // Digits are a uid, never a name: "0000" is uid 0, whatever account is so named.
        UserArgument{"all_digits", "0000", 0, 0},
        UserArgument{"unknown_name", "no-such-account-x7", 1, 0},
        UserArgument{"name_that_differs_in_case", "ROOT", 1, 0}  // clang-format on
        ),
    [](const ::testing::TestParamInfo<UserArgument> &test) {
      return std::string(test.param.name);
    });

// --- the name beside the uid -------------------------------------------------------------

TEST_F(NamesTest, UsersShowAndExportPrintTheAccountsNameBesideTheUid) {
  const std::string no_account = std::to_string(kNoAccount);
  const ProgramRun users = History({"users"});
  ASSERT_EQ(users.exit_status, 0) << users.err;
  const auto lines = Lines(users.out);
  ASSERT_GE(lines.size(), 3u) << users.out;
  EXPECT_EQ(lines[0], "UID\tFIRST LOGIN\tLEARNING\tSOURCES\tLAST LOGIN\tNAME");
  EXPECT_EQ(lines[1],
            "0\t2023-11-14T22:13:20Z\tended 2023-11-28T22:13:20Z\t2\t"
            "2023-11-14T22:15:00Z\troot");
  EXPECT_EQ(lines.back(), no_account +
                              "\t2024-07-01T12:00:00Z\tended 2024-07-15T12:00:00Z\t1\t"
                              "2024-07-01T12:00:00Z\t-");
  if (other_) {
    EXPECT_TRUE(Contains(users.out, "\n" + std::to_string(other_->uid) + "\t")) << users.out;
    EXPECT_TRUE(Contains(users.out, "\t" + other_->name + "\n")) << users.out;
  }

  const auto json = Lines(History({"users", "--json"}).out);
  EXPECT_EQ(ParseJson(json.front())["name"].asString(), "root");
  EXPECT_TRUE(ParseJson(json.back())["name"].isNull()) << json.back();

  const ProgramRun shown = History({"show", no_account});
  EXPECT_EQ(Lines(shown.out)[0].rfind("uid " + no_account + ": first login ", 0), 0u) << shown.out;
  const auto sources = Lines(History({"show", "root", "--json"}).out);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(ParseJson(sources[1])["name"].asString(), "root");

  const auto exported = Lines(History({"export"}).out);
  ASSERT_GE(exported.size(), 3u);
  EXPECT_EQ(ParseJson(exported[0])["name"].asString(), "root");
  EXPECT_TRUE(ParseJson(exported[2])["name"].isNull()) << exported[2];
  // CSV: the name is a column added after the ones before it.
  const auto csv = Lines(History({"export", "--format=csv"}).out);
  ASSERT_GE(csv.size(), 4u);
  EXPECT_EQ(csv[0], "id,uid,ip,country,token,last_login,last_login_utc,name");
  EXPECT_EQ(csv[1], "1,0,192.0.2.10,DE,tk-r...[12],1700000000,2023-11-14T22:13:20Z,root");
  EXPECT_EQ(csv[3], "3," + no_account +
                        ",203.0.113.5,JP,tk-g...[12],1719835200,"
                        "2024-07-01T12:00:00Z,");
}

// --- --local-time ------------------------------------------------------------------------

struct ZoneCase {
  const char *name;
  const char *tz;      // TZ of the program's environment
  const char *winter;  // kFirst, the first login of uid 0
  const char *summer;  // kSummer, the login of kNoAccount
  bool needs_tzdata;   // a zone of /usr/share/zoneinfo rather than a POSIX rule
};

class LocalTimeTest : public NamesTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(LocalTimeTest, ShowsTimesInTheServersZoneWithItsOffset) {
  const ZoneCase &zone = GetParam();
  if (zone.needs_tzdata &&
      !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone.tz)) {
    GTEST_SKIP() << "no tzdata for " << zone.tz;
  }
  const std::string winter = zone.winter, summer = zone.summer;
  const ProgramRun users = HistoryIn(zone.tz, {"users", "--local-time"});
  ASSERT_EQ(users.exit_status, 0) << users.err;
  const auto lines = Lines(users.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("0\t" + winter + "\tended ", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines.back(), "\t" + summer + "\t-")) << lines.back();

  const ProgramRun shown = HistoryIn(zone.tz, {"show", "root", "--local-time"});
  EXPECT_EQ(Lines(shown.out)[0].rfind("uid 0 (root): first login " + winter + ", ", 0), 0u)
      << shown.out;
  EXPECT_TRUE(Contains(shown.out, "\ttk-r...[12]\t" + winter + "\t1\n")) << shown.out;

  // JSON keeps its UTC members and adds the local ones; CSV adds a last column.
  const auto user =
      ParseJson(Lines(HistoryIn(zone.tz, {"users", "--json", "--local-time"}).out)[0]);
  EXPECT_EQ(user["first_login_utc"].asString(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(user["first_login_local"].asString(), winter);
  const auto exported = Lines(HistoryIn(zone.tz, {"export", "--local-time"}).out);
  ASSERT_GE(exported.size(), 3u);
  EXPECT_EQ(ParseJson(exported[0])["last_login_local"].asString(), winter);
  EXPECT_EQ(ParseJson(exported[2])["last_login_local"].asString(), summer);
  const auto csv = Lines(HistoryIn(zone.tz, {"export", "--format=csv", "--local-time"}).out);
  ASSERT_GE(csv.size(), 4u);
  EXPECT_EQ(csv[0], "id,uid,ip,country,token,last_login,last_login_utc,name,last_login_local");
  EXPECT_EQ(csv[1], "1,0,192.0.2.10,DE,tk-r...[12],1700000000,2023-11-14T22:13:20Z,root," + winter);

  // Without the option the zone changes nothing.
  EXPECT_EQ(HistoryIn(zone.tz, {"users"}).out, History({"users"}).out);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalTimeTest,
    ::testing::Values(
        // clang-format off
        ZoneCase{"utc", "UTC", "2023-11-14 22:13:20 +0000", "2024-07-01 12:00:00 +0000", false},
        ZoneCase{"paris", "Europe/Paris", "2023-11-14 23:13:20 +0100", "2024-07-01 14:00:00 +0200", true},
        ZoneCase{"paris_rule", "CET-1CEST,M3.5.0,M10.5.0/3", "2023-11-14 23:13:20 +0100",
             "2024-07-01 14:00:00 +0200", false},
        ZoneCase{"new_york", "America/New_York", "2023-11-14 17:13:20 -0500",
             "2024-07-01 08:00:00 -0400", true},
        ZoneCase{"kolkata", "Asia/Kolkata", "2023-11-15 03:43:20 +0530", "2024-07-01 17:30:00 +0530",
             true}  // clang-format on
        ),
    [](const ::testing::TestParamInfo<ZoneCase> &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace history_test
