// The reader of the packages' settings files (tools/read-settings/settings_file.h): each
// form a file may hold, as text, and what it gives: the values, or the refusal of the
// file with the line and the setting named.
#include "settings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using read_settings::ParseSettings;

// One row of the table, and a row sets exactly one of values and problem, leaving the other null.
// The test picks its branch by values alone, so a row with both null would reach the search for
// the refusal's text with a null pointer.
struct Form {
  const char *name;
  const char *file;  // its base name says which settings it holds
  // Handed on as a C string, so a form's text ends at its first NUL byte and no row can put one
  // inside a file.
  const char *text;
  // Empty is not the same as nullptr: the row with an empty file has "" here, meaning that it is
  // read without a problem and sets nothing.
  const char *values;   // "NAME=value;..." when read, else nullptr
  // Only a part of the message, starting at the file's base name where the line number matters, so
  // a row need not repeat the directory or the full wording.
  const char *problem;  // the refusal's text when refused
};

// clang-format off
const Form kForms[] = {
  {"plain", "abnormal-login", "ABNORMAL_LOGIN_USER=daemon\n", "ABNORMAL_LOGIN_USER=daemon;", nullptr},
  {"double quotes", "abnormal-login", "ABNORMAL_LOGIN_USER=\"daemon\"\n", "ABNORMAL_LOGIN_USER=daemon;", nullptr},
  {"single quotes", "abnormal-login", "ABNORMAL_LOGIN_GEOIP_CITY='/srv/geo ip/$x.mmdb'\n", "ABNORMAL_LOGIN_GEOIP_CITY=/srv/geo ip/$x.mmdb;", nullptr},
  {"export", "abnormal-login", "export ABNORMAL_LOGIN_USER=daemon\n", "ABNORMAL_LOGIN_USER=daemon;", nullptr},
  {"comments, blanks, no last newline", "abnormal-login", "# the host\n\n  \t\n  ABNORMAL_LOGIN_USER=daemon  # its user\n\t# end\nABNORMAL_LOGIN_GROUP=", "ABNORMAL_LOGIN_USER=daemon;ABNORMAL_LOGIN_GROUP=;", nullptr},
  {"empty values", "abnormal-login", "ABNORMAL_LOGIN_RETENTION_DAYS=\nABNORMAL_LOGIN_GROUP=''\n", "ABNORMAL_LOGIN_RETENTION_DAYS=;ABNORMAL_LOGIN_GROUP=;", nullptr},
  {"the watcher's settings", "abnormal-login-watch", "LOGIN_WATCH_OPTIONS='--hook-timeout=10 --ssh-unit=sshd.service'\nLOGIN_WATCH_HOOK_NETWORK=yes\n", "LOGIN_WATCH_OPTIONS=--hook-timeout=10 --ssh-unit=sshd.service;LOGIN_WATCH_HOOK_NETWORK=yes;", nullptr},
  {"no file's settings", "abnormal-login", "", "", nullptr},
  {"blanks around =", "abnormal-login", "# x\nABNORMAL_LOGIN_USER = daemon\n", nullptr, "abnormal-login:2: ABNORMAL_LOGIN_USER: not a setting"},
  {"a line of words", "abnormal-login", "ABNORMAL_LOGIN_USER=daemon\nrun this\n", nullptr, "abnormal-login:2: run: not a setting"},
  {"an unknown setting", "abnormal-login", "ABNORMAL_LOGIN_USR=daemon\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_USR: no such setting"},
  {"the other file's setting", "abnormal-login-watch", "ABNORMAL_LOGIN_USER=daemon\n", nullptr, "abnormal-login-watch:1: ABNORMAL_LOGIN_USER: a setting of /etc/default/abnormal-login"},
  {"shell in it", "abnormal-login", "ABNORMAL_LOGIN_USER=$(touch /tmp/ran)root\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_USER: the character '$' needs the value in quotes"},
  {"shell in double quotes", "abnormal-login", "ABNORMAL_LOGIN_GEOIP_CITY=\"$HOME/x\"\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_GEOIP_CITY: \\, $ and `"},
  {"blanks without quotes", "abnormal-login-watch", "LOGIN_WATCH_OPTIONS=--a --b\n", nullptr, "abnormal-login-watch:1: LOGIN_WATCH_OPTIONS: a value with blanks must be in quotes"},
  {"a quote not closed", "abnormal-login", "ABNORMAL_LOGIN_USER='daemon\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_USER: the quote ' is not closed"},
  {"pieces", "abnormal-login", "ABNORMAL_LOGIN_USER=dae'mon'\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_USER: a value of more than one piece"},
  {"a carriage return", "abnormal-login", "ABNORMAL_LOGIN_USER=daemon\r\n", nullptr, "abnormal-login:1: a control character"},
  {"set twice", "abnormal-login", "ABNORMAL_LOGIN_USER=daemon\nABNORMAL_LOGIN_USER=root\n", nullptr, "abnormal-login:2: ABNORMAL_LOGIN_USER: set a second time (first on line 1)"},
  {"no user name", "abnormal-login", "ABNORMAL_LOGIN_USER='Da emon'\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_USER: 'Da emon' is no user or group name"},
  {"no count of days", "abnormal-login", "ABNORMAL_LOGIN_RETENTION_DAYS=1y\n", nullptr, "abnormal-login:1: ABNORMAL_LOGIN_RETENTION_DAYS: '1y' is no number of days"},
  {"neither yes nor no", "abnormal-login-watch", "LOGIN_WATCH_HOOK_NETWORK=Yes\n", nullptr, "abnormal-login-watch:1: LOGIN_WATCH_HOOK_NETWORK: 'Yes' is neither yes nor no"},
  {"a mail address", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=root\nLOGIN_WATCH_OPTIONS=\n", "LOGIN_WATCH_MAIL_TO=root;LOGIN_WATCH_OPTIONS=;", nullptr},
  {"a mail address with a domain", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=ops+alerts@example.org\n", "LOGIN_WATCH_MAIL_TO=ops+alerts@example.org;", nullptr},
  {"two mail addresses", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=root,alice\n", nullptr, "abnormal-login-watch:1: LOGIN_WATCH_MAIL_TO: 'root,alice' is not one mail address"},
  {"a mail address that is an option", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=-bi\n", nullptr, "abnormal-login-watch:1: LOGIN_WATCH_MAIL_TO: '-bi' is not one mail address"},
  {"a weekly digest", "abnormal-login-watch", "LOGIN_WATCH_DIGEST=weekly\nLOGIN_WATCH_MAIL_TO=root\n", "LOGIN_WATCH_DIGEST=weekly;LOGIN_WATCH_MAIL_TO=root;", nullptr},
  {"no digest", "abnormal-login-watch", "LOGIN_WATCH_DIGEST=off\nLOGIN_WATCH_MAIL_TO=\n", "LOGIN_WATCH_DIGEST=off;LOGIN_WATCH_MAIL_TO=;", nullptr},
  {"a digest of another period", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=root\nLOGIN_WATCH_DIGEST=daily\n", nullptr, "abnormal-login-watch:2: LOGIN_WATCH_DIGEST: 'daily' is neither off nor weekly"},
  {"a digest without an address", "abnormal-login-watch", "LOGIN_WATCH_MAIL_TO=\nLOGIN_WATCH_DIGEST=weekly\n", nullptr, "abnormal-login-watch:2: LOGIN_WATCH_DIGEST: weekly needs LOGIN_WATCH_MAIL_TO"},
  {"a digest and no address set", "abnormal-login-watch", "LOGIN_WATCH_DIGEST=weekly\n", nullptr, "abnormal-login-watch:1: LOGIN_WATCH_DIGEST: weekly needs LOGIN_WATCH_MAIL_TO"},
  {"another file", "abnormal-login.dpkg-old", "ABNORMAL_LOGIN_USER=daemon\n", nullptr, "no settings file of these packages"},
};
// clang-format on

TEST(SettingsFile, EachFormIsReadOrRefusedWithItsLineAndSetting) {
  for (const Form &form : kForms) {
    // The rows share the assertions below, so without this trace a failure would not tell which
    // form it came from.
    SCOPED_TRACE(form.name);
    // The base name decides the outcome as much as the text does: "ABNORMAL_LOGIN_USER=daemon" is
    // read under abnormal-login, but refused under abnormal-login-watch and under
    // abnormal-login.dpkg-old.
    const auto file = ParseSettings(std::string("/etc/default/") + form.file, form.text);
    if (form.values != nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is when there is a
      // problem, so front() is not called on an empty list.
      EXPECT_TRUE(file.problems.empty()) << file.problems.front();
      std::string values;
      // Joined in the order in which the reader holds them, which must be the order of the file:
      // the rows expect USER before GROUP, which sorting by name would reverse. A setting given as
      // empty still shows, as "ABNORMAL_LOGIN_GROUP=;", and so differs from one that is not set.
      for (const auto &[name, value] : file.values) values += name + "=" + value + ";";
      EXPECT_EQ(values, form.values);
    } else {
      // An ASSERT, since front() below needs an element. It also demands a single problem for each
      // refused form, and when it fails it ends the whole test, leaving the later rows unchecked.
      ASSERT_EQ(file.problems.size(), 1u);
      EXPECT_NE(file.problems.front().find(form.problem), std::string::npos)
          << file.problems.front();
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the message begins with the directory. Together with the fragment above, this
      // shows that the path is given in full.
      EXPECT_EQ(file.problems.front().rfind("/etc/default/", 0), 0u) << file.problems.front();
    }
  }
}

TEST(SettingsFile, ShellQuotingGivesTheValueBack) {
  // Single quotes cannot hold an apostrophe, so the quoting is closed, an escaped apostrophe added
  // and the quoting opened again: 'it' then \' then 's $x' join to it's $x in a shell. The $ stays
  // inside single quotes, where it is not expanded.
  EXPECT_EQ(read_settings::ShellQuoted("it's $x"), "'it'\\''s $x'");
  // The pair of quotes keeps an empty value as a word of its own; with nothing written, a shell
  // would see no argument there.
  EXPECT_EQ(read_settings::ShellQuoted(""), "''");
}

}  // namespace
