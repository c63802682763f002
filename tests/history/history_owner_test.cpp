// Root acting as the history's owner: the identity taken is the owner's account (the
// group of its passwd entry), never the group the directory happens to have.
#include "history_owner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "history_error.h"

namespace login_history {
namespace {

constexpr uid_t kNobody = 65534;  // nobody:nogroup, in Debian's passwd

TEST(HistoryOwner, RootTakesTheGroupOfTheOwnersPasswdEntryNotTheDirectorys) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as the owner is root's";
  std::string pattern = std::filesystem::temp_directory_path() / "history-owner.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string directory = pattern + "/data";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  ASSERT_EQ(chmod(pattern.c_str(), 0755), 0);
  // Left user:root, as a directory handed over with `chown user` alone is.
  ASSERT_EQ(chown(directory.c_str(), kNobody, 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // the change is for good: in a child of its own
    try {
      ActAsHistoryOwner(directory + "/login.sqlite");
    } catch (const HistoryError &) {
      _exit(2);
    }
    gid_t groups[4];
    const bool as_owner = geteuid() == kNobody && getuid() == kNobody && getegid() == kNobody &&
                          getgid() == kNobody && getgroups(4, groups) == 0;
    _exit(as_owner ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (3: not the owner's passwd group)";
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace login_history
