// Every login source of the table against the file of its real lines
// (login-sources/testdata/<name>.lines, described in the README there): each line, as the
// daemon wrote it or as made to fool the parser, judged with every source on, must give
// what its annotation says (a login with its user, address and token; another line; a
// forgery; an unreadable entry of the daemon's), and every file holds each case: genuine
// logins, failures, forgeries, injection attempts and odd addresses.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "login_sources.h"
#include "source_table.h"

namespace login_watch {
namespace {

// The uid that the lines' entries carry for a source trusted as a named system user
// (Postfix's): fixed here, whatever this machine's passwd database holds.
constexpr char kSystemUserUid[] = "103";

struct AnnotatedLine {
  int number = 0;  // in its file
  Json::Value expected;
  std::string message;
};

std::vector<AnnotatedLine> ReadLines(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.is_open()) << path;
  std::vector<AnnotatedLine> lines;
  std::string text;
  Json::Value pending;
  bool annotated = false;
  int number = 0;
  while (std::getline(file, text)) {
    ++number;
    if (text.compare(0, 3, "#> ") == 0) {
      EXPECT_FALSE(annotated) << path << ":" << number << ": two annotations in a row";
      Json::CharReaderBuilder builder;
      std::string errors;
      std::istringstream json(text.substr(3));
      EXPECT_TRUE(Json::parseFromStream(builder, json, &pending, &errors))
          << path << ":" << number << ": " << errors;
      annotated = true;
    } else if (annotated) {
      lines.push_back({number, pending, text});
      annotated = false;
    } else {
      EXPECT_TRUE(text.empty() || text[0] == '#')
          << path << ":" << number << ": a line without its annotation";
    }
  }
  EXPECT_FALSE(annotated) << path << ": an annotation without its line";
  return lines;
}

// Every source on, a named system user's uid fixed.
SourceSettings TestSettings() {
  SourceSettings settings;
  for (SourceChoice &choice : settings.sources) {
    const std::string account = choice.source->trusted_account;
    if (account.find_first_not_of("0123456789") != std::string::npos) {
      choice.trusted_account = kSystemUserUid;
    }
  }
  return settings;
}

const std::map<std::string, EntryKind> kKinds = {
    {"login", EntryKind::kLogin},
    {"other", EntryKind::kOther},
    {"forged", EntryKind::kForged},
    {"unreadable", EntryKind::kUnreadable},
};
const std::set<std::string> kCases = {"genuine", "failure", "forgery", "injection", "odd-address"};

TEST(SourceLines, EverySourceGivesWhatItsRealLinesSay) {
  const SourceSettings settings = TestSettings();
  for (const SourceChoice &choice : settings.sources) {
    const LoginSource &source = *choice.source;
    const std::string path = std::string(LOGIN_SOURCES_TESTDATA) + "/" + source.name + ".lines";
    SCOPED_TRACE(path);
    const std::vector<AnnotatedLine> lines = ReadLines(path);
    std::set<std::string> cases;
    for (const AnnotatedLine &line : lines) {
      SCOPED_TRACE(std::to_string(line.number) + ": " + line.message);
      const Json::Value &expected = line.expected;
      const std::string the_case = expected["case"].asString();
      ASSERT_EQ(kCases.count(the_case), 1u) << "case " << the_case;
      cases.insert(the_case);
      ASSERT_EQ(kKinds.count(expected["expect"].asString()), 1u);
      JournalEntry entry;
      entry.message = line.message;
      entry.uid = expected.get("uid", choice.trusted_account).asString();
      entry.unit = expected.get("unit", choice.unit).asString();
      entry.comm = expected.get("comm", source.comm).asString();
      entry.syslog_identifier = source.identifiers.front();
      entry.realtime_usec = 1766685969050074;
      const EntryVerdict verdict = JudgeEntry(entry, settings);
      EXPECT_EQ(verdict.kind, kKinds.at(expected["expect"].asString()));
      if (verdict.kind != EntryKind::kOther) {
        EXPECT_EQ(verdict.source, &source) << "judged by another source's row";
      }
      if (verdict.kind == EntryKind::kUnreadable) {
        EXPECT_FALSE(verdict.problem.empty());
      }
      if (verdict.kind != EntryKind::kLogin) continue;
      EXPECT_EQ(verdict.login.user, expected["user"].asString());
      EXPECT_EQ(verdict.login.ip, expected["ip"].asString());
      EXPECT_EQ(verdict.login.token, expected.get("token", "").asString());
      EXPECT_EQ(verdict.login.protocol, source.protocol);
      EXPECT_EQ(verdict.login.unixtime, 1766685969u);
    }
    EXPECT_EQ(cases, kCases) << "every case of the source's lines";
  }
}

// A source that is not chosen takes nothing: its genuine lines are neither logins nor
// forgeries, and the journal is not asked for them.
TEST(SourceLines, ASourceNotChosenTakesNothing) {
  for (const LoginSource &source : LoginSources()) {
    SourceSettings settings = TestSettings();
    ASSERT_TRUE(ChooseSources(source.name, settings));
    for (const SourceChoice &choice : settings.sources) {
      EXPECT_EQ(choice.on, choice.source == &source);
    }
    for (const LoginSource &other : LoginSources()) {
      if (&other == &source) continue;
      SCOPED_TRACE(std::string(source.name) + " chosen, lines of " + other.name);
      const std::string other_path =
          std::string(LOGIN_SOURCES_TESTDATA) + "/" + other.name + ".lines";
      for (const AnnotatedLine &line : ReadLines(other_path)) {
        JournalEntry entry;
        entry.message = line.message;
        entry.uid = "0";
        entry.unit = other.default_unit;
        entry.comm = other.comm;
        EXPECT_EQ(JudgeEntry(entry, settings).kind, EntryKind::kOther) << line.message;
      }
    }
  }
}

TEST(SourceLines, TheListOfSourcesIsTheTables) {
  SourceSettings settings;
  const std::string all = LoginSourceNames(",");
  EXPECT_TRUE(ChooseSources(all, settings));
  for (const SourceChoice &choice : settings.sources) EXPECT_TRUE(choice.on);
  for (const char *bad : {"", ",", "ssh,", ",ssh", "ssh,ssh", "SSH", "ssh smb", "telnet"}) {
    SCOPED_TRACE(bad);
    SourceSettings unchanged;
    ASSERT_TRUE(ChooseSources("ssh", unchanged));
    EXPECT_FALSE(ChooseSources(bad, unchanged));
    EXPECT_TRUE(unchanged.Source("ssh").on);
    EXPECT_FALSE(unchanged.Source("smb").on);
  }
  // The shipped settings choose every source by default, and say what each is.
  std::ifstream defaults(LOGIN_WATCH_DEFAULTS);
  ASSERT_TRUE(defaults.is_open()) << LOGIN_WATCH_DEFAULTS;
  std::stringstream text;
  text << defaults.rdbuf();
  EXPECT_NE(text.str().find("\nLOGIN_WATCH_SOURCES=" + all + "\n"), std::string::npos)
      << text.str();
  for (const LoginSource &source : LoginSources()) {
    EXPECT_NE(text.str().find(std::string(source.name) + " ("), std::string::npos) << source.name;
  }
  // The help's list names each source, and fits in 79 columns.
  const std::string help = LoginSourcesHelp();
  std::istringstream help_lines(help);
  for (std::string line; std::getline(help_lines, line);) EXPECT_LE(line.size(), 79u) << line;
  for (const LoginSource &source : LoginSources()) {
    EXPECT_NE(help.find(std::string("  ") + source.name + " "), std::string::npos) << help;
  }
}

}  // namespace
}  // namespace login_watch
