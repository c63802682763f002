// login-watch as a Type=notify service sees it: READY=1 once the journal is open and the
// position found, WATCHDOG=1 at half the watchdog's interval, STOPPING=1 and exit status 0
// on SIGTERM; the watchdog pinged and the STATUS= said while the alerts left in the outbox
// are delivered at the start. The test is the service manager: it owns the notify socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "watch-notify.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::create_directory(directory_ + "/journal");
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory_ + "/notify";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  }
  void TearDown() override {
    close(socket_);
    std::filesystem::remove_all(directory_);
  }

  // The next message on the socket, or "" when none comes within a generous deadline.
  std::string NextMessage() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      pollfd wanted{socket_, POLLIN, 0};
      if (poll(&wanted, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
      if (got > 0) return std::string(buffer, static_cast<size_t>(got));
    }
    return std::string();
  }
  // The next message that is no STATUS= line (the status says the counts when they change).
  std::string NextNonStatus() {
    std::string message;
    for (;;) {
      message = NextMessage();
      if (message.rfind("STATUS=", 0) != 0) return message;
      statuses_.push_back(message);
    }
  }

  // Starts login-watch with the test plugin, the journal directory and the state
  // directory of the test, `watchdog_usec` as WATCHDOG_USEC and `options` after those;
  // standard output goes to /dev/null.
  pid_t Start(const std::string &watchdog_usec, const std::vector<std::string> &options = {}) {
    std::vector<std::string> arguments = {LOGIN_WATCH_PROGRAM, "--plugin=" WATCH_TEST_PLUGIN,
                                          "--journal-dir=" + directory_ + "/journal",
                                          "--state-dir=" + directory_ + "/state"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> environment = {"NOTIFY_SOCKET=" + directory_ + "/notify",
                                            "WATCHDOG_USEC=" + watchdog_usec, "PATH=/usr/bin:/bin"};
    std::vector<char *> argv, envp;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    for (std::string &variable : environment) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, LOGIN_WATCH_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
  }

  std::string directory_;
  int socket_ = -1;
  std::vector<std::string> statuses_;  // the STATUS= lines that NextNonStatus passed
};

TEST_F(NotifyTest, ReadyWatchdogAndStoppingAsAServiceWantsThem) {
  const pid_t pid = Start("200000");
  ASSERT_GT(pid, 0);

  EXPECT_EQ(NextMessage(), "READY=1");
  EXPECT_EQ(NextNonStatus(), "WATCHDOG=1");
  EXPECT_EQ(NextNonStatus(), "WATCHDOG=1");  // again, while it waits for the journal
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string message;
  do {
    message = NextNonStatus();
  } while (message == "WATCHDOG=1");
  EXPECT_EQ(message, "STOPPING=1");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A first start learns from the journal's past (none here), then says what it follows.
  EXPECT_EQ(statuses_, std::vector<std::string>(
                           {"STATUS=learning from the journal's past: 0 logins so far",
                            "STATUS=following the journal: 0 logins, 0 alerts since the start"}));
}

// Thousands of alerts left by a hook that was down for days: while they are delivered at
// the start (here to standard output, the journal having taken them), the watchdog is
// pinged and the status says what the start does. The watchdog's interval is as short as
// it can be, so that a ping is due at every step.
TEST_F(NotifyTest, TheStartPingsTheWatchdogWhileItDeliversWhatTheOutboxHolds) {
  const unsigned alerts = 3000;
  std::filesystem::create_directory(directory_ + "/state");
  {
    std::ofstream outbox(directory_ + "/state/outbox");
    for (unsigned i = 0; i < alerts; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i + 1);
      outbox << R"({"id":")" << id
             << R"(","alert":{"label":"AbnormalLogin","args":{"user":"alice"}},"backlog":true})"
             << "\n"
             << R"({"delivered":")" << id << R"(","to":["journal"]})"
             << "\n";
    }
  }
  const pid_t pid = Start("2", {"--json"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(NextMessage(), "READY=1");
  std::vector<std::string> during;  // the messages between the two statuses
  bool delivering = false, following = false;
  for (unsigned read = 0; read < 100000 && !following; ++read) {
    const std::string message = NextMessage();
    if (message.empty()) break;
    if (message == "STATUS=delivering 3000 alerts left in the outbox") {
      delivering = true;
    } else if (message.rfind("STATUS=following the journal", 0) == 0 ||
               message.rfind("STATUS=learning from the journal's past", 0) == 0) {
      following = true;
    } else if (delivering) {
      during.push_back(message);
    } else if (read > 1000) {
      break;  // no status after this many messages: none comes
    }
  }
  EXPECT_TRUE(delivering);
  EXPECT_TRUE(following);
  EXPECT_FALSE(during.empty()) << "no watchdog ping while the outbox was delivered";
  for (const std::string &message : during) EXPECT_EQ(message, "WATCHDOG=1");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string message;
  do {
    message = NextNonStatus();
  } while (message == "WATCHDOG=1");
  EXPECT_EQ(message, "STOPPING=1");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::filesystem::file_size(directory_ + "/state/outbox"), 0u);  // all delivered
}

}  // namespace
