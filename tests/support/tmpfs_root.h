// The test plugin's root on tmpfs, for tests of the queue and the batches rather than of
// the disk's syncs (a slow disk would make them tests of the disk): while an owner lives,
// the root's path (Paths().root) is a symbolic link to a fresh directory under /dev/shm,
// or under $ABNORMAL_LOGIN_TEST_TMPFS when set. Made before ResetRoot (a fixture's SetUp
// before PluginTest::SetUp), so that the root is laid there.
#pragma once

#include <string>

namespace testing_ground {

class TmpfsRoot {
 public:
  // Makes the directory and the link; fails the current test (an ASSERT) when it cannot.
  TmpfsRoot();
  // Removes the link and the directory with all in it; ResetRoot makes the root again.
  ~TmpfsRoot();
  TmpfsRoot(const TmpfsRoot &) = delete;
  TmpfsRoot &operator=(const TmpfsRoot &) = delete;

  const std::string &directory() const { return directory_; }  // where the link points

 private:
  std::string directory_;
};

}  // namespace testing_ground
