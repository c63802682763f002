// The state directory's files on their own: the outbox across reopenings (what a restart
// after a crash finds), a line cut short by a crash, the emptying once all is delivered,
// lines of the wrong form kept aside; the cursor's atomic replacement under the disk
// models; what is refused at a state file's name (links, FIFOs, devices, other users'
// files, oversized files); failing calls; root on another user's state directory; the
// report of forgeries at most once a minute.
#include "state_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cursor_file.h"
#include "disk_models.h"
#include "forgery_report.h"
#include "outbox.h"
#include "state_error.h"
#include "state_faults.h"
#include "state_trace.h"

namespace login_watch {
namespace {

namespace faults = testing_ground::state_faults;

constexpr unsigned kAll = kChannelJournal | kChannelJson | kChannelHook;
constexpr uid_t kNobody = 65534;

std::string ReadFile(const std::string &path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
}

// The message of the StateError that `call` raises, or "" when it raises none; any other
// exception is named as such (a crash of the start, in the program).
template <typename Call>
std::string ErrorOf(Call call) {
  try {
    call();
  } catch (const StateError &error) {
    return error.what();
  } catch (const std::exception &error) {
    return std::string("not a StateError: ") + error.what();
  }
  return "";
}

class StateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::Reset();
    std::string pattern = std::filesystem::temp_directory_path() / "watch-state.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = std::filesystem::canonical(pattern).string();
  }
  void TearDown() override {
    reliability::StopTracingState();
    faults::Reset();
    std::filesystem::remove_all(directory_);
  }

  std::string OutboxText() const {
    std::ifstream file(directory_ + "/outbox");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static Json::Value Alert(const std::string &user) {
    Json::Value alert;
    alert["label"] = "AbnormalLogin";
    alert["args"]["user"] = user;
    return alert;
  }

  std::string directory_;
};

TEST_F(StateFilesTest, OutboxKeepsWhatNotEveryChannelTookAcrossReopenings) {
  const unsigned all = kChannelJournal | kChannelJson | kChannelHook;
  std::string first, second;
  {
    Outbox outbox(directory_, all);
    first = outbox.Add(Alert("alice"), false).id;
    second = outbox.Add(Alert("bob"), true).id;
    outbox.MarkDelivered(first, kChannelJournal | kChannelJson);
    outbox.MarkDelivered(second, kChannelJournal | kChannelJson | kChannelHook);
  }
  {
    Outbox outbox(directory_, all);  // as a restart finds it
    const auto pending = outbox.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, first);
    EXPECT_EQ(pending[0].delivered, kChannelJournal | kChannelJson);
    EXPECT_EQ(pending[0].alert["args"]["user"], "alice");
    EXPECT_EQ(AlertJsonLine(pending[0]), R"({"args":{"user":"alice"},"label":"AbnormalLogin"})");
  }
  {
    std::ofstream torn(directory_ + "/outbox", std::ios::app);
    torn << R"({"delivered":")" << first;  // a crash in the middle of a line
  }
  {
    Outbox outbox(directory_, all);
    ASSERT_EQ(outbox.PendingCount(), 1u);
    EXPECT_EQ(OutboxText().back(), '\n');
    outbox.MarkDelivered(first, kChannelHook);
    EXPECT_EQ(outbox.PendingCount(), 0u);
    EXPECT_EQ(OutboxText(), "");
  }
  // A run without the hook is done with an alert once the journal and --json took it.
  Outbox outbox(directory_, kChannelJournal | kChannelJson);
  const OutboxAlert backlog = outbox.Add(Alert("carol"), true);
  EXPECT_EQ(AlertJsonLine(backlog),
            R"({"args":{"user":"carol"},"backlog":true,"label":"AbnormalLogin"})");
  outbox.MarkDelivered(backlog.id, kChannelJournal | kChannelJson);
  EXPECT_EQ(OutboxText(), "");
}

TEST_F(StateFilesTest, OneWatcherPerStateDirectory) {
  Outbox first(directory_, kChannelJournal);
  try {
    Outbox second(directory_, kChannelJournal);
    FAIL() << "a second outbox of the same directory was opened";
  } catch (const StateError &error) {
    EXPECT_NE(std::string(error.what()).find("in use by another login-watch"), std::string::npos);
  }
}

using reliability::DiskImage;
using reliability::DiskModel;

// The bad images of the cursor when a new state directory is made, "old" stored in it and
// then "new", cut at every operation under every disk model: a cursor that cannot be read,
// or is not the one stored last or the one being stored.
size_t BadCursorImages(const std::string &directory) {
  const std::string state = directory + "/state";
  const std::string image = directory + "/image";
  std::filesystem::remove_all(state);
  reliability::TraceRecorder recorder = reliability::StateRecorder(directory, state);
  reliability::TraceState(recorder);
  recorder.Start();
  TakeStateDirectory(state);
  StoreCursor(state, "old");
  recorder.CallReturned();
  StoreCursor(state, "new");
  recorder.CallReturned();
  recorder.Stop();
  reliability::StopTracingState();
  const reliability::DiskTrace &trace = recorder.trace();
  size_t bad = 0;
  reliability::ForEachImage(trace, {}, [&](size_t cut, DiskModel, const DiskImage &disk) {
    reliability::WriteStateImage(disk, image);
    const size_t returned = (cut >= trace.returns[0]) + (cut >= trace.returns[1]);
    const std::optional<std::string> stored[] = {std::nullopt, "old", "new"};
    try {
      const std::optional<std::string> found = LoadCursor(image);
      if (found != stored[returned] && found != stored[std::min<size_t>(returned + 1, 2)]) ++bad;
    } catch (const StateError &) {
      ++bad;
    }
  });
  std::filesystem::remove_all(state);
  std::filesystem::remove_all(image);
  return bad;
}

TEST_F(StateFilesTest, CursorIsReplacedWhole) {
  EXPECT_FALSE(LoadCursor(directory_));
  StoreCursor(directory_, "s=1;i=2;t=5");
  StoreCursor(directory_, "s=1;i=3;t=6");
  EXPECT_EQ(LoadCursor(directory_), "s=1;i=3;t=6");
  EXPECT_FALSE(std::filesystem::exists(directory_ + "/cursor.tmp"));
  // At every cut of a store, under every disk model: the old cursor or the new, whole.
  EXPECT_EQ(BadCursorImages(directory_), 0u);
  // The check sees it when the store leaves out its sync or its rename (through the seam).
  faults::LeaveOut(faults::Call::kSync, "/cursor.tmp");
  EXPECT_GT(BadCursorImages(directory_), 0u) << "without the sync of cursor.tmp";
  faults::Reset();
  faults::LeaveOut(faults::Call::kRename, "/cursor.tmp");
  EXPECT_GT(BadCursorImages(directory_), 0u) << "without the rename";
}

// What may stand at a state file's name and is refused, with the words of the message.
// A FIFO must not block the start, a link to /dev/zero not fill the memory, a link to a
// file elsewhere not be written through. Each case runs on a thread with a deadline: a
// build that blocks in open() on a FIFO is unblocked by opening it for writing.
TEST_F(StateFilesTest, WhatStandsAtAStateFilesNameIsRefusedWithWhatWasFound) {
  enum class Planted {
    kFifo,
    kLinkToZero,
    kLinkToVictim,
    kDirectory,
    kSecondLink,
    kLarge,
    kOtherUsers
  };
  struct Case {
    const char *name;
    Planted planted;
    const char *said;  // in the StateError's message
    bool root_only;
  };
  // clang-format off
  const Case cases[] = {
      {"cursor", Planted::kFifo,         "/cursor is a FIFO, not a regular file",             false},
      {"cursor", Planted::kLinkToZero,   "/cursor is a symbolic link, not a regular file",    false},
      {"cursor", Planted::kLinkToVictim, "/cursor is a symbolic link, not a regular file",    false},
      {"cursor", Planted::kDirectory,    "/cursor is a directory, not a regular file",        false},
      {"cursor", Planted::kSecondLink,   "/cursor has 2 hard links, not one",                 false},
      {"cursor", Planted::kLarge,        "/cursor is larger than 4096 bytes (5001 bytes)",    false},
      {"cursor", Planted::kOtherUsers,   "/cursor belongs to uid 65534, not to uid 0",        true},
      {"outbox", Planted::kFifo,         "/outbox is a FIFO, not a regular file",             false},
      {"outbox", Planted::kLinkToVictim, "/outbox is a symbolic link, not a regular file",    false},
      {"outbox", Planted::kLinkToZero,   "/outbox is a symbolic link, not a regular file",    false},
      {"outbox", Planted::kSecondLink,   "/outbox has 2 hard links, not one",                 false},
      {"outbox", Planted::kOtherUsers,   "/outbox belongs to uid 65534, not to uid 0",        true},
  };
  // clang-format on
  const std::string victim = directory_ + "/victim";
  const std::string state = directory_ + "/state";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
    if (c.root_only && geteuid() != 0) continue;  // another user's file: only root makes one
    std::filesystem::remove_all(state);
    std::filesystem::create_directory(state);
    WriteFile(victim, "a file of its own\n");
    const std::string path = state + "/" + c.name;
    switch (c.planted) {
      case Planted::kFifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Planted::kLinkToZero: std::filesystem::create_symlink("/dev/zero", path); break;
      case Planted::kLinkToVictim: std::filesystem::create_symlink(victim, path); break;
      case Planted::kDirectory: std::filesystem::create_directory(path); break;
      case Planted::kSecondLink: std::filesystem::create_hard_link(victim, path); break;
      case Planted::kLarge: WriteFile(path, std::string(5000, 's') + "\n"); break;
      case Planted::kOtherUsers:
        WriteFile(path, "");
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        break;
    }
    auto opened = std::async(std::launch::async, [&] {
      return ErrorOf([&] {
        if (std::string(c.name) == "cursor") {
          LoadCursor(state);
        } else {
          Outbox outbox(state, kAll, [](const std::string &) {});
          outbox.Add(Json::Value(Json::objectValue), false);
        }
      });
    });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked in the open of " << path;
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
    const std::string error = opened.get();
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(ReadFile(victim), "a file of its own\n") << "written through " << path;
  }
}

// cursor.tmp is removed by name and made anew with O_EXCL: nothing found at its name (a
// link to a file elsewhere, a FIFO that would block the open) is written through.
TEST_F(StateFilesTest, AStoreNeverWritesThroughWhatStandsAtTheTemporaryName) {
  const std::string victim = directory_ + "/victim";
  const std::string state = directory_ + "/state";
  for (const bool fifo : {false, true}) {
    std::filesystem::remove_all(state);
    std::filesystem::create_directory(state);
    WriteFile(victim, "a file of its own\n");
    const std::string temp = state + "/cursor.tmp";
    if (fifo) {
      ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(victim, temp);
    }
    auto stored = std::async(std::launch::async,
                             [&] { return ErrorOf([&] { StoreCursor(state, "s=1;i=2;t=5"); }); });
    int reader = -1;  // kept open until the store ends: its writes then find a reader
    if (stored.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked in the open of " << temp;
      reader = open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    EXPECT_EQ(stored.get(), "");
    if (reader >= 0) close(reader);
    EXPECT_EQ(ReadFile(victim), "a file of its own\n");
    EXPECT_EQ(LoadCursor(state), "s=1;i=2;t=5");
  }
}

// Each failing call of a store or an append raises a StateError that names the file and
// the system's reason, and leaves what earlier calls stored: the old cursor, every alert.
TEST_F(StateFilesTest, AFailingCallRaisesAndKeepsWhatWasStored) {
  struct Case {
    faults::Call call;
    const char *path_part;
    int error;
    const char *said;
  };
  // clang-format off
  const Case cases[] = {
      {faults::Call::kOpen,     "/cursor.tmp", EMFILE, "cannot open "},
      {faults::Call::kWrite,    "/cursor.tmp", ENOSPC, "cannot write "},
      {faults::Call::kSync,     "/cursor.tmp", EIO,    "cannot sync "},
      {faults::Call::kRename,   "/cursor.tmp", EIO,    "cannot rename "},
      {faults::Call::kUnlink,   "/cursor.tmp", EACCES, "cannot remove "},
      {faults::Call::kWrite,    "/outbox",     ENOSPC, "cannot write "},
      {faults::Call::kDataSync, "/outbox",     EIO,    "cannot sync "},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    faults::Reset();
    std::filesystem::remove_all(directory_ + "/outbox");
    StoreCursor(directory_, "s=1;i=2;t=5");
    std::string kept;
    {
      Outbox outbox(directory_, kAll);
      kept = outbox.Add(Alert("alice"), false).id;
      faults::Fail(c.call, c.error, c.path_part);
      const std::string error = ErrorOf([&] {
        StoreCursor(directory_, "s=1;i=3;t=6");
        outbox.Add(Alert("bob"), false);
      });
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
      EXPECT_NE(error.find(std::strerror(c.error)), std::string::npos) << error;
      faults::Reset();
    }
    const bool cursor_failed = std::string(c.path_part) == "/cursor.tmp";
    EXPECT_EQ(LoadCursor(directory_), cursor_failed ? "s=1;i=2;t=5" : "s=1;i=3;t=6");
    Outbox reopened(directory_, kAll);
    const auto pending = reopened.Pending();
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending[0].id, kept);
  }
}

// Lines of the outbox that are not one of its two forms, with their types: none may stop
// a start (a raise there is a crash loop under systemd). Each is named by file and line
// number, kept aside in "outbox.rejected" (once, across restarts), and the alerts around
// it are kept; a last line cut short is still dropped without a word.
TEST_F(StateFilesTest, AnOutboxLineOfTheWrongFormIsNamedAndKeptAside) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // clang-format off
  const std::pair<std::string, const char *> lines[] = {
      {R"({"id":")" + id + R"(","alert":{"label":"AbnormalLogin"},"backlog":"yes"})",
                                                    R"("backlog" is not true or false)"},
      {R"({"id":")" + id + R"(","alert":"text","backlog":false})", R"("alert" is not an object)"},
      {R"({"id":")" + id + R"(","alert":{},"backlog":true,"reason":7})", R"("reason" is not a text)"},
      {R"({"id":")" + id + R"(","alert":{},"backlog":true,"late_seconds":-3})",
                                                    R"("late_seconds" is not a whole number)"},
      {R"({"id":")" + id + R"(","alert":{},"backlog":true,"late_seconds":"3"})",
                                                    R"("late_seconds" is not a whole number)"},
      {R"({"id":")" + id + R"(","alert":[1,2],"backlog":false})",  R"("alert" is not an object)"},
      {R"({"id":7,"alert":{},"backlog":false})",                   R"("id" is not an alert id)"},
      {R"({"id":"../x","alert":{},"backlog":false})",              R"("id" is not an alert id)"},
      {R"({"delivered":")" + id + R"(","to":"journal"})",          R"("to" is not a list)"},
      {R"({"delivered":")" + id + R"(","to":[1,2]})",              R"("to" is not a list)"},
      {R"({"delivered":")" + id + R"(","to":{"journal":1}})",      R"("to" is not a list)"},
      {R"({"delivered":["x"],"to":["journal"]})",                  R"("delivered" is not an alert id)"},
      {R"({"something":"else"})",                                  "neither an alert nor a delivery"},
      {R"([1,2,3])",                                               "not a JSON object"},
      {R"("text")",                                                "not a JSON object"},
      {"not json at all",                                          "not JSON"},
      {R"({"id":")" + id + R"(","alert":{},"backlog":false} trailing)", "not JSON"},
      {R"({"alert":)" + std::string(1001, '['),                    "not JSON"},
      {std::string("\0\0\0", 3),                                  "not JSON"},
  };
  // clang-format on
  const std::string after = "fedcba9876543210fedcba9876543210";
  const std::string after_line =
      R"({"alert":{"args":{"user":"bob"},"label":"AbnormalLogin"},"backlog":false,"id":")" + after +
      R"("})";
  for (const auto &[line, why] : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    std::filesystem::remove_all(directory_ + "/outbox");
    std::filesystem::remove_all(directory_ + "/outbox.rejected");
    std::string before;
    {
      Outbox outbox(directory_, kAll);
      before = outbox.Add(Alert("alice"), false).id;
    }
    {
      std::ofstream append(directory_ + "/outbox", std::ios::app);
      append << line << "\n"
             << after_line << "\n"
             << R"({"id":")";  // the last line cut short
    }
    for (int start = 0; start < 2; ++start) {  // a restart finds the line again
      std::vector<std::string> said;
      std::vector<std::string> pending;
      const std::string error = ErrorOf([&] {
        Outbox outbox(directory_, kAll, [&said](const std::string &text) { said.push_back(text); });
        for (const OutboxAlert &alert : outbox.Pending()) pending.push_back(alert.id);
      });
      EXPECT_EQ(error, "");
      EXPECT_EQ(pending, (std::vector<std::string>{before, after}));
      EXPECT_EQ(said.size(), 1u);
      if (said.empty()) continue;
      EXPECT_EQ(said[0].rfind(directory_ + "/outbox line 2: ", 0), 0u) << said[0];
      EXPECT_NE(said[0].find(why), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("kept in " + directory_ + "/outbox.rejected"), std::string::npos);
      EXPECT_EQ(ReadFile(directory_ + "/outbox.rejected"), line + "\n");
    }
    // Once everything is delivered, the outbox is emptied; the line stays aside.
    EXPECT_EQ(ErrorOf([&] {
                Outbox outbox(directory_, kAll, [](const std::string &) {});
                outbox.MarkDelivered(before, kAll);
                outbox.MarkDelivered(after, kAll);
              }),
              "");
    EXPECT_EQ(OutboxText(), "");
    EXPECT_EQ(ReadFile(directory_ + "/outbox.rejected"), line + "\n");
  }
}

// An alert's reason and lateness are kept beside the plugin's alert object and read back
// by the next start; a line of an earlier build, without them, is an alert without a
// reason. The JSON line of the hook and --json adds them beside the alert's members,
// which stay as they were.
TEST_F(StateFilesTest, AnAlertsReasonIsKeptBesideItAndAnOldLineHasNone) {
  const std::string old_id = "0123456789abcdef0123456789abcdef";
  {
    std::ofstream old_outbox(directory_ + "/outbox");
    old_outbox << R"({"alert":{"args":{"user":"bob"},"label":"AbnormalLogin"},"backlog":true,)"
               << R"("id":")" << old_id << "\"}\n";
  }
  std::string new_id;
  {
    Outbox outbox(directory_, kAll);
    new_id =
        outbox.Add(NewAlertId(), Alert("alice"), true, "new key SHA256:x from a new address", 11520)
            .id;
  }
  std::vector<std::string> said;
  Outbox outbox(directory_, kAll, [&said](const std::string &text) { said.push_back(text); });
  EXPECT_EQ(said, std::vector<std::string>());
  const std::vector<OutboxAlert> pending = outbox.Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, old_id);
  EXPECT_EQ(pending[0].reason, "");
  EXPECT_EQ(pending[0].late_seconds, 0u);
  EXPECT_EQ(AlertJsonLine(pending[0]),
            R"({"args":{"user":"bob"},"backlog":true,"label":"AbnormalLogin"})");
  EXPECT_EQ(pending[1].id, new_id);
  EXPECT_EQ(pending[1].reason, "new key SHA256:x from a new address");
  EXPECT_EQ(pending[1].late_seconds, 11520u);
  EXPECT_EQ(AlertJsonLine(pending[1]),
            R"({"args":{"user":"alice"},"backlog":true,"label":"AbnormalLogin",)"
            R"("late":"late by 3 h 12 min: the login predates the watcher's start",)"
            R"("reason":"new key SHA256:x from a new address"})");
}

// Root on a state directory of another user becomes that user (the group of its passwd
// entry, not the directory's), so that the links that user plants lead nowhere root alone
// may write. The adversary, as that user, renames links to root's files in and out at
// "outbox" and "cursor.tmp" while root's run opens the outbox, adds, marks and stores
// cursors: root's files must never change (0 escapes), in a bounded number of rounds.
TEST_F(StateFilesTest, RootActsAsTheStateDirectorysOwnerAndNeverWritesThroughItsLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "root's run on another user's directory needs root";
  const std::string state = directory_ + "/state";
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(chown(state.c_str(), kNobody, 0), 0);  // left user:root: the group is not taken
  ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
  const std::string victims[] = {directory_ + "/root-outbox", directory_ + "/root-cursor"};
  for (const std::string &victim : victims) WriteFile(victim, "root's own\n");
  // Planted in advance, then swapped in and out during the run.
  const std::string links[][2] = {{state + "/.l1", state + "/outbox"},
                                  {state + "/.l2", state + "/cursor.tmp"}};
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t adversary = fork();
  ASSERT_GE(adversary, 0);
  if (adversary == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    close(started[0]);
    for (int round = 0; round < 1000000 && getppid() != 1; ++round) {
      for (int i = 0; i < 2; ++i) {
        if (symlink(victims[i].c_str(), links[i][0].c_str()) == 0) {
          rename(links[i][0].c_str(), links[i][1].c_str());
        }
        if (round % 2 == 1) unlink(links[i][1].c_str());  // the name free now and then
      }
      if (round == 0 && (write(started[1], "x", 1) != 1 || close(started[1]) != 0)) _exit(2);
    }
    _exit(0);
  }
  close(started[1]);
  char byte = 0;
  ASSERT_EQ(read(started[0], &byte, 1), 1) << "the adversary did not start";
  close(started[0]);
  int status = 0;
  const pid_t run = fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    int result = 0;
    try {
      TakeStateDirectory(state);
      if (geteuid() != kNobody || getegid() != kNobody || getgid() != kNobody) result = 3;
      int refused = 0;
      constexpr int kRounds = 2000;
      for (int round = 0; round < kRounds; ++round) {
        try {
          StoreCursor(state, "s=1;i=" + std::to_string(round) + ";t=5");
        } catch (const StateError &) {  // something found at cursor.tmp after its removal
          ++refused;
        }
        try {
          Outbox outbox(state, kAll, [](const std::string &) {});
          outbox.MarkDelivered(outbox.Add(Alert("alice"), false).id, kAll);
        } catch (const StateError &) {  // a link found at the outbox and refused
          ++refused;
        }
      }
      std::printf("root's run as the owner: %d rounds, %d calls refused what they found\n", kRounds,
                  refused);
      std::fflush(stdout);
    } catch (...) {
      result = 4;
    }
    _exit(result);
  }
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (3: not nobody:nogroup)";
  kill(adversary, SIGKILL);
  waitpid(adversary, nullptr, 0);
  size_t escapes = 0;
  for (const std::string &victim : victims) escapes += ReadFile(victim) != "root's own\n";
  EXPECT_EQ(escapes, 0u);
}

// A state directory of another user that its group or others may write is refused to root:
// its entries would not be that user's alone.
TEST_F(StateFilesTest, RootRefusesAnotherUsersStateDirectoryThatOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "root's run on another user's directory needs root";
  const std::string state = directory_ + "/state";
  ASSERT_EQ(mkdir(state.c_str(), 0770), 0);
  ASSERT_EQ(chmod(state.c_str(), 0770), 0);
  ASSERT_EQ(chown(state.c_str(), kNobody, kNobody), 0);
  const std::string error = ErrorOf([&] { TakeStateDirectory(state); });
  EXPECT_NE(error.find("its directory belongs to uid 65534, and its group or others may write it"),
            std::string::npos)
      << error;
  EXPECT_EQ(geteuid(), 0u);
}

TEST(ForgeryReportTest, SaysAtMostOnceAMinute) {
  ForgeryReport report = ForgeryReport::Forged("root");
  const auto start = ForgeryReport::Clock::now();
  EXPECT_NE(report.Count("first", start), std::nullopt);  // the first at once
  EXPECT_EQ(report.Count("second", start + std::chrono::seconds(1)), std::nullopt);
  EXPECT_EQ(report.Count("third", start + std::chrono::seconds(59)), std::nullopt);
  EXPECT_EQ(report.Flush(start + std::chrono::seconds(59), false), std::nullopt);
  const auto line = report.Flush(start + std::chrono::seconds(60), false);
  ASSERT_NE(line, std::nullopt);
  EXPECT_EQ(line->substr(0, 30), "2 forged login entries refused");
  EXPECT_NE(line->find("second"), std::string::npos);
  EXPECT_EQ(report.Flush(start + std::chrono::seconds(200), true), std::nullopt);  // all said
}

}  // namespace
}  // namespace login_watch
