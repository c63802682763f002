// The data directory and the history's files must be the plugin's own before it writes
// into them. What another user could have placed or may change (a directory of theirs or
// one they may write, a link, a second hard link, a FIFO, a file of theirs) ends the call
// on the line of its step with nothing written anywhere; a directory linked to a place of
// the plugin's own is used, and a history file with a loose mode is narrowed to 0600.
// Every call runs in a child with a time bound, so that one that blocks (in the open of
// a FIFO) fails the test instead of hanging it.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "plugin_test.h"

namespace testing_ground {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody"
constexpr int kBoundMs = 10000;

// The data directory's path without its trailing slash: the entry that may be a link.
std::string DataDirectoryEntry() {
  const std::string &path = Paths().data_directory;
  return path.substr(0, path.size() - 1);
}
std::string InData(const std::string &name) { return Paths().data_directory + name; }
std::string Elsewhere(const std::string &name) { return Paths().root + "/var/elsewhere/" + name; }

void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Every entry under the root's var/ with its type, mode, owner, links, times and, for a
// regular file, its content: a call that writes nothing leaves this as it was.
std::string Snapshot() {
  std::ostringstream text;
  const fs::path top = Paths().root + "/var";
  if (!fs::exists(top)) return "";
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(top)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    text << entry.path().string() << " " << std::oct << info.st_mode << std::dec << " "
         << info.st_uid << " " << info.st_nlink << " " << info.st_mtim.tv_sec << "."
         << info.st_mtim.tv_nsec;
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      text << " [" << std::string(std::istreambuf_iterator<char>(in), {}) << "]";
    }
    text << "\n";
  }
  return text.str();
}

// What a call in a child did: whether it ended within the bound, what it returned, and
// its log lines.
struct Outcome {
  bool ended = false;
  bool returned = false;
  std::vector<std::string> lines;
};

Outcome AnalyzeInChild(const Json::Value &event) {
  LoadedAnalyze();  // loaded once here, not in every child
  const reliability::Child child = reliability::StartChild([&](int report_fd) {
    Json::Value result;
    std::string report = LoadedAnalyze()(event, result) ? "true\n" : "false\n";
    for (const LogLine &line : CapturedLog()) report += line.text + "\n";
    reliability::WriteAll(report_fd, report);
  });
  Outcome outcome;
  pollfd ready{child.report, POLLIN, 0};
  if (poll(&ready, 1, kBoundMs) != 1) {
    kill(child.pid, SIGKILL);
    close(child.report);
    reliability::WaitFor(child.pid);
    return outcome;
  }
  std::istringstream report(reliability::ReadToEnd(child.report));
  const int status = reliability::WaitFor(child.pid);
  outcome.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string line;
  std::getline(report, line);
  outcome.returned = line == "true";
  while (std::getline(report, line)) outcome.lines.push_back(line);
  return outcome;
}

class TrustedFilesTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    fs::create_directories(Paths().root + "/var/elsewhere");
  }
};

// ---- Refused ----------------------------------------------------------------------------

struct Refusal {
  const char *name;
  bool needs_root;        // gives a file to another user
  void (*prepare)();      // lays the files before the call
  std::string (*line)();  // the one line of the call
};

void PrintTo(const Refusal &refusal, std::ostream *out) { *out << refusal.name; }

std::string DirectoryLine(const char *reason) {
  return "abnormal_login:224 Fail to create [" + Paths().data_directory + "], errno=" + reason;
}
// The file step's line for a file that is not the plugin's own: the file and the reason.
std::string TouchLine(const std::string &file, const char *reason) {
  return "abnormal_login:229 Fail to touch [" + file + "], errno=" + reason;
}

// A data directory of the plugin's own, with an earlier history in it.
void History() {
  fs::create_directories(Paths().data_directory);
  ASSERT_EQ(AnalyzeInChild(MakeEvent({})).returned, true);
}

class RefusalTest : public TrustedFilesTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsTheCallOnItsStepsLineWithNothingWritten) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  GetParam().prepare();
  const std::string before = Snapshot();
  const Outcome outcome = AnalyzeInChild(MakeEvent({field::token = "secret"}));
  ASSERT_TRUE(outcome.ended) << "the call did not end within " << kBoundMs << " ms";
  EXPECT_FALSE(outcome.returned);
  EXPECT_THAT(outcome.lines, ::testing::ElementsAre(GetParam().line()));
  EXPECT_EQ(Snapshot(), before);
}

const Refusal kRefusals[] = {
    {"DirectoryOfAnotherUser", true,
     [] {
       History();
       ASSERT_EQ(chown(Paths().data_directory.c_str(), kOtherUser, kOtherUser), 0);
     },
     [] { return DirectoryLine("Operation not permitted"); }},
    {"DirectoryThatGroupMayWrite", false,
     [] {
       History();
       ASSERT_EQ(chmod(Paths().data_directory.c_str(), 0775), 0);
     },
     [] { return DirectoryLine("Operation not permitted"); }},
    {"DirectoryThatOthersMayWrite", false,
     [] {
       fs::create_directories(Paths().data_directory);
       ASSERT_EQ(chmod(Paths().data_directory.c_str(), 01777), 0);
       WriteFile(Paths().database, "", 0666);  // laid by another user, to read the tokens
     },
     [] { return DirectoryLine("Operation not permitted"); }},
    {"FifoJournalInADirectoryThatOthersMayWrite", false,
     [] {
       History();
       ASSERT_EQ(chmod(Paths().data_directory.c_str(), 0777), 0);
       fs::remove(InData("login.sqlite-journal"));
       ASSERT_EQ(mkfifo(InData("login.sqlite-journal").c_str(), 0666), 0);
     },
     [] { return DirectoryLine("Operation not permitted"); }},
    {"DanglingLinkAsDirectory", false,
     [] {
       fs::create_directories(fs::path(DataDirectoryEntry()).parent_path());
       fs::create_directory_symlink(Elsewhere("gone"), DataDirectoryEntry());
     },
     [] { return DirectoryLine("No such file or directory"); }},
    {"LinkToADirectoryOfAnotherUser", true,
     [] {
       fs::create_directories(fs::path(DataDirectoryEntry()).parent_path());
       fs::create_directory(Elsewhere("theirs"));
       ASSERT_EQ(chown(Elsewhere("theirs").c_str(), kOtherUser, kOtherUser), 0);
       fs::create_directory_symlink(Elsewhere("theirs"), DataDirectoryEntry());
     },
     [] { return DirectoryLine("Operation not permitted"); }},
    {"HistoryLinkedToAnotherFile", false,
     [] {
       fs::create_directories(Paths().data_directory);
       WriteFile(Elsewhere("other.db"), "another program's data");
       fs::create_symlink(Elsewhere("other.db"), Paths().database);
     },
     [] { return TouchLine(Paths().database, "Too many levels of symbolic links"); }},
    {"HistoryWithASecondHardLink", false,
     [] {
       History();
       fs::create_hard_link(Paths().database, Elsewhere("copy.sqlite"));
     },
     [] { return TouchLine(Paths().database, "Too many links"); }},
    {"HistoryOfAnotherUser", true,
     [] {
       History();
       ASSERT_EQ(chown(Paths().database.c_str(), kOtherUser, kOtherUser), 0);
     },
     [] { return TouchLine(Paths().database, "Operation not permitted"); }},
    {"HistoryIsAFifo", false,
     [] {
       fs::create_directories(Paths().data_directory);
       ASSERT_EQ(mkfifo(Paths().database.c_str(), 0600), 0);
     },
     [] { return TouchLine(Paths().database, "Invalid argument"); }},
    {"JournalIsAFifo", false,
     [] {
       History();
       fs::remove(InData("login.sqlite-journal"));
       ASSERT_EQ(mkfifo(InData("login.sqlite-journal").c_str(), 0600), 0);
     },
     [] { return TouchLine(InData("login.sqlite-journal"), "Invalid argument"); }},
    {"JournalLinkedToAnotherFile", false,
     [] {
       History();
       WriteFile(Elsewhere("other.db"), "another program's data");
       fs::remove(InData("login.sqlite-journal"));
       fs::create_symlink(Elsewhere("other.db"), InData("login.sqlite-journal"));
     },
     [] { return TouchLine(InData("login.sqlite-journal"), "Too many levels of symbolic links"); }},
    {"WriteAheadLogIsAFifo", false,
     [] {
       History();
       ASSERT_EQ(mkfifo(InData("login.sqlite-wal").c_str(), 0600), 0);
     },
     [] { return TouchLine(InData("login.sqlite-wal"), "Invalid argument"); }},
};

INSTANTIATE_TEST_SUITE_P(TrustedFiles, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto &test_case) { return std::string(test_case.param.name); });

// ---- Used ---------------------------------------------------------------------------------

TEST_F(TrustedFilesTest, AFreshDirectoryAndHistoryAreTheOwnersAlone) {
  ASSERT_TRUE(AnalyzeInChild(MakeEvent({})).returned);
  struct stat info;
  ASSERT_EQ(stat(Paths().data_directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(Paths().database.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
}

TEST_F(TrustedFilesTest, ADirectoryMovedAndLinkedIsUsed) {
  fs::create_directories(fs::path(DataDirectoryEntry()).parent_path());
  fs::create_directory(Elsewhere("moved"));
  fs::permissions(Elsewhere("moved"), static_cast<fs::perms>(0700));
  fs::create_directory_symlink(Elsewhere("moved"), DataDirectoryEntry());
  const Outcome outcome = AnalyzeInChild(MakeEvent({}));
  EXPECT_TRUE(outcome.returned);
  EXPECT_THAT(outcome.lines, ::testing::IsEmpty());
  EXPECT_TRUE(fs::is_regular_file(Elsewhere("moved/login.sqlite")));
}

// Root relinks the data directory's path between a directory of the plugin's own and one
// that others may write, while calls run: a call whose check saw the plugin's own
// directory touches and opens the history in that directory, never in the other one,
// which is refused whenever the check sees it; nothing ever lands in it.
TEST_F(TrustedFilesTest, ARelinkDuringTheCallsNeverSendsTheHistoryToTheRefusedDirectory) {
  const std::string own = Elsewhere("own");
  const std::string open = Elsewhere("open");
  fs::create_directory(own);
  fs::permissions(own, static_cast<fs::perms>(0700));
  fs::create_directory(open);
  fs::permissions(open, static_cast<fs::perms>(0777));
  fs::create_directories(fs::path(DataDirectoryEntry()).parent_path());
  fs::create_directory_symlink(own, DataDirectoryEntry());
  std::atomic<bool> stop{false};
  std::thread relinker([&] {
    const std::string next = Elsewhere("next-link");
    for (unsigned i = 0; !stop; ++i) {
      fs::remove(next);
      fs::create_directory_symlink(i % 2 == 0 ? open : own, next);
      fs::rename(next, DataDirectoryEntry());
    }
  });
  constexpr int kCalls = 600;
  int analysed = 0;
  for (int i = 0; i < kCalls; ++i) {
    analysed += Analyze(MakeEvent({field::token = "t" + std::to_string(i)})) ? 1 : 0;
  }
  stop = true;
  relinker.join();
  std::vector<std::string> escaped;
  for (const fs::directory_entry &entry : fs::directory_iterator(open)) {
    escaped.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(escaped, ::testing::IsEmpty());
  // Every call that returned true is in the history of the plugin's own directory.
  fs::remove(DataDirectoryEntry());
  fs::create_directory_symlink(own, DataDirectoryEntry());
  EXPECT_EQ(LoginRows().size(), static_cast<size_t>(analysed));
  std::printf("relinked calls: %d of %d analysed, %zu escapes\n", analysed, kCalls, escaped.size());
}

TEST_F(TrustedFilesTest, LooseModesOfTheHistoryAndItsJournalAreNarrowed) {
  History();
  ASSERT_EQ(chmod(Paths().database.c_str(), 0644), 0);
  ASSERT_EQ(chmod(InData("login.sqlite-journal").c_str(), 0666), 0);
  const Rows rows = FirstLoginRows();
  const Outcome outcome = AnalyzeInChild(MakeEvent({field::uid = "1002"}));
  EXPECT_TRUE(outcome.returned);
  EXPECT_THAT(outcome.lines, ::testing::IsEmpty());
  for (const std::string &path : {Paths().database, InData("login.sqlite-journal")}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  EXPECT_EQ(FirstLoginRows().size(), rows.size() + 1);
}

}  // namespace
}  // namespace testing_ground
