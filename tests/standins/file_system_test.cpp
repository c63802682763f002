#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "directory_syncs.h"
#include "kepacore.h"

namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kepacore-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    testing_ground::directory_syncs::Observe(nullptr);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // Records the directories synced from now on, as paths relative to the test directory
  // ("." for itself), each with the entries it held at its sync.
  void RecordSyncs() {
    const std::string top = fs::canonical(dir_).string();
    testing_ground::directory_syncs::Observe([this, top](const std::string &directory) {
      std::set<std::string> names;
      for (const auto &entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
      }
      std::string entries;
      for (const std::string &name : names) entries += (entries.empty() ? "" : " ") + name;
      synced_.push_back(fs::relative(directory, top).string() + ": " + entries);
    });
  }

  std::string dir_;
  std::vector<std::string> synced_;
};

// A made directory's entry lives in its parent, which only a sync of the parent makes
// durable: each directory made is synced into its parent at once, before the next is made
// below it. A directory that is there already costs no sync.
TEST_F(FileSystemTest, MkdirSyncsTheParentOfEachDirectoryItMakes) {
  RecordSyncs();
  EXPECT_EQ(KEPAFSMkdirP(Path("a/b/c/").c_str(), nullptr, 1, 0, 0, 0755), 0);
  EXPECT_EQ(synced_, (std::vector<std::string>{".: a", "a: b", "a/b: c"}));

  synced_.clear();
  EXPECT_EQ(KEPAFSMkdirP(Path("a/b/c").c_str(), nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(KEPAFSMkdirP(Path("a/d").c_str(), nullptr, 0, 0, 0, 0755), 0);
  EXPECT_EQ(synced_, (std::vector<std::string>{"a: b d"}));
}

// The file is made outside SQLite, which syncs the directory only for its journals.
TEST_F(FileSystemTest, TouchSyncsTheDirectoryOfAFileItMakes) {
  RecordSyncs();
  EXPECT_EQ(TRUVCFileTouch(Path("login.sqlite").c_str()), 0);
  EXPECT_EQ(synced_, (std::vector<std::string>{".: login.sqlite"}));
  synced_.clear();
  EXPECT_EQ(TRUVCFileTouch(Path("login.sqlite").c_str()), 0);
  EXPECT_TRUE(synced_.empty());
}

TEST_F(FileSystemTest, MkdirMakesMissingParentsWithTheMode) {
  const mode_t old_mask = umask(022);
  const std::string leaf = Path("a/b/c/");
  EXPECT_EQ(KEPAFSMkdirP(leaf.c_str(), nullptr, 1, 0, 0, 0755), 0);
  umask(old_mask);
  for (const char *name : {"a", "a/b", "a/b/c"}) {
    struct stat info;
    ASSERT_EQ(stat(Path(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u) << name;
  }
}

TEST_F(FileSystemTest, MkdirReportsWhatStandsInTheWay) {
  const std::string existing = Path("there");
  ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP(existing.c_str(), nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, EEXIST);

  const std::string file = Path("file");
  std::ofstream(file) << "x";
  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP(file.c_str(), nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP((file + "/below").c_str(), nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);

  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP(Path("no/parent").c_str(), nullptr, 0, 0, 0, 0755), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP("", nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSystemTest, MkdirGivesTheSystemErrorWhenItCannotCreate) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const std::string locked = Path("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  errno = 0;
  EXPECT_EQ(KEPAFSMkdirP((locked + "/inner/leaf").c_str(), nullptr, 1, 0, 0, 0755), -1);
  EXPECT_EQ(errno, EACCES);
  chmod(locked.c_str(), 0700);
}

TEST_F(FileSystemTest, TouchCreatesAnOwnerOnlyFile) {
  const std::string file = Path("login.sqlite");
  EXPECT_EQ(TRUVCFileTouch(file.c_str()), 0);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(FileSystemTest, TouchKeepsContentAndRefreshesTimes) {
  const std::string file = Path("kept");
  std::ofstream(file) << "history";
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);

  EXPECT_EQ(TRUVCFileTouch(file.c_str()), 0);
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "history");
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, 1000);
}

TEST_F(FileSystemTest, TouchRefusesWhatIsNotARegularFile) {
  EXPECT_NE(TRUVCFileTouch(dir_.c_str()), 0);
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(TRUVCFileTouch(fifo.c_str()), 0);
  EXPECT_NE(TRUVCFileTouch(Path("missing/dir/file").c_str()), 0);
  EXPECT_NE(TRUVCFileTouch(""), 0);
}

// A link would have the touch reach (or, dangling, create) a file elsewhere.
TEST_F(FileSystemTest, TouchRefusesASymbolicLinkAndLeavesItsTarget) {
  const std::string target = Path("target");
  std::ofstream(target) << "another file";
  const struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), old_times, 0), 0);
  const std::pair<std::string, std::string> links[] = {{"link", target},
                                                       {"dangling", Path("made-elsewhere")}};
  for (const auto &[name, to] : links) {
    ASSERT_EQ(symlink(to.c_str(), Path(name).c_str()), 0);
    errno = 0;
    EXPECT_NE(TRUVCFileTouch(Path(name).c_str()), 0) << name;
    EXPECT_EQ(errno, ELOOP) << name;
  }
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000);
  EXPECT_FALSE(fs::exists(Path("made-elsewhere")));
}

// A link that leads nowhere is reported as such, not as something in the way.
TEST_F(FileSystemTest, MkdirReportsWhyALinkCannotBeFollowed) {
  const std::pair<const char *, int> links[] = {{"dangling", ENOENT}, {"loop", ELOOP}};
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(Path("loop").c_str(), Path("loop").c_str()), 0);
  for (const auto &[name, error] : links) {
    for (const std::string &path : {Path(name), Path(name) + "/"}) {
      errno = 0;
      EXPECT_EQ(KEPAFSMkdirP(path.c_str(), nullptr, 1, 0, 0, 0755), -1) << path;
      EXPECT_EQ(errno, error) << path;
    }
  }
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

}  // namespace
