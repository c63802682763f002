// login-watch as a Type=notify service sees it: READY=1 once the journal is open and the
// position found, WATCHDOG=1 at half the watchdog's interval, STOPPING=1 and exit status 0
// on SIGTERM. The test is the service manager: it owns the notify socket.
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

  std::string directory_;
  int socket_ = -1;
};

TEST_F(NotifyTest, ReadyWatchdogAndStoppingAsAServiceWantsThem) {
  std::vector<std::string> arguments = {LOGIN_WATCH_PROGRAM, "--plugin=" WATCH_TEST_PLUGIN,
                                        "--journal-dir=" + directory_ + "/journal",
                                        "--state-dir=" + directory_ + "/state"};
  std::vector<std::string> environment = {"NOTIFY_SOCKET=" + directory_ + "/notify",
                                          "WATCHDOG_USEC=200000", "PATH=/usr/bin:/bin"};
  std::vector<char *> argv, envp;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  for (std::string &variable : environment) envp.push_back(variable.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, LOGIN_WATCH_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);

  EXPECT_EQ(NextMessage(), "READY=1");
  EXPECT_EQ(NextMessage(), "WATCHDOG=1");
  EXPECT_EQ(NextMessage(), "WATCHDOG=1");  // again, while it waits for the journal
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string message;
  do {
    message = NextMessage();
  } while (message == "WATCHDOG=1");
  EXPECT_EQ(message, "STOPPING=1");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
