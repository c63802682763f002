// A fixture for the tests of the mails' senders: a temporary directory with a state
// directory (dir_/state, settings_.state_dir) and shell scripts that stand in for sendmail:
//   records  keeps each mail (a line "ARGS: ...", then its input) as dir_/sent/N;
//   fails    reads the mail and exits 75 with "no spool" on standard error.
// A test adds scripts of its own with Script(). The directory is removed after the test.
// `Base` is the test's own base fixture (::testing::Test, or one derived from it), whose
// SetUp and TearDown run around these.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mail_queue.h"

namespace login_watch {

template <class Base = ::testing::Test>
class SendmailFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    namespace fs = std::filesystem;
    std::string pattern = fs::temp_directory_path() / "watch-mail.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    settings_.state_dir = dir_ + "/state";
    fs::create_directory(settings_.state_dir);
    fs::permissions(settings_.state_dir, fs::perms::owner_all);
    fs::create_directory(dir_ + "/sent");
    settings_.history.clear();
    settings_.host = "files";
    settings_.timeout = std::chrono::seconds(60);
    Script("records",
           "n=$(ls \"$D/sent\" | wc -l)\n"
           "{ echo \"ARGS: $*\"; cat; } >\"$D/sent/$n\"\n");
    Script("fails", "cat >/dev/null\necho 'no spool' >&2\nexit 75\n");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    Base::TearDown();
  }

  // Writes the script dir_/NAME: "#!/bin/sh", D set to dir_, then `body`.
  void Script(const std::string &name, const std::string &body) {
    const std::string path = Program(name);
    std::ofstream(path) << "#!/bin/sh\nD='" << dir_ << "'\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string Program(const std::string &name) const { return dir_ + "/" + name; }
  // How many mails `records` kept, and the Nth of them (from 0).
  size_t SentCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_ + "/sent"),
                                             std::filesystem::directory_iterator()));
  }
  std::string Sent(size_t n) const {
    std::ifstream in(dir_ + "/sent/" + std::to_string(n));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  MailSettings settings_;
  std::string said_;  // what the sender said, a line each
  std::atomic<bool> never_{false};
};

}  // namespace login_watch
