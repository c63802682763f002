#include "tmpfs_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "plugin_under_test.h"

namespace testing_ground {

TmpfsRoot::TmpfsRoot() {
  const char *given = std::getenv("ABNORMAL_LOGIN_TEST_TMPFS");
  std::string pattern =
      std::string(given != nullptr && *given != '\0' ? given : "/dev/shm") + "/root-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << pattern << ": " << std::strerror(errno);
    return;
  }
  directory_ = pattern;
  RemoveTree(Paths().root);
  std::error_code error;
  std::filesystem::create_directory_symlink(directory_, Paths().root, error);
  if (error) ADD_FAILURE() << Paths().root << ": " << error.message();
}

TmpfsRoot::~TmpfsRoot() {
  std::error_code ignored;
  std::filesystem::remove(Paths().root, ignored);  // the link, never followed
  if (!directory_.empty()) RemoveTree(directory_);
}

}  // namespace testing_ground
