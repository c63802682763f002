// The history's owner as the adversary of login-history: while the command runs, the owner
// puts something else at the name of a file SQLite opens beside the history, after the
// command's checks by name (a hard link to a file outside the directory renamed over the
// journal, a FIFO at it, a WAL file whose shared-memory index is cut, a hard link at that
// index). Each case runs the command in a bounded loop and counts the escapes: a file
// outside the directory changed (its owner, mode or bytes), a command that hung or died
// of a signal. None may escape. As root the owner is another user (nobody), the split of
// the package's host user; otherwise the owner and the command's user are one.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "history_test.h"
#include "turn_lock.h"

namespace history_test {
namespace {

using testing_ground::kFirst;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kVictimBytes = "a file of root's outside the data directory\n";

// What the adversary does, over and over, to one name beside the history.
enum class Swap {
  kLinkAtJournal,  // a hard link to the victim renamed over login.sqlite-journal
  kFifoAtJournal,  // a FIFO renamed over it
  kCutIndex,       // the -shm of a WAL file cut to nothing
  kLinkAtIndex,    // a hard link to the victim renamed over the -shm
};

// The owner's process: forked, as the owner, swapping until it is killed.
class Adversary {
 public:
  Adversary(Swap swap, const std::string &name, const std::string &victim, uid_t owner)
      : pid_(fork()) {
    if (pid_ != 0) return;
    // Only system calls from here on: the paths were made before the fork.
    const std::string spare = name + ".new";
    if (geteuid() != owner &&
        (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(owner) != 0)) {
      _exit(2);
    }
    for (;;) SwapOnce(swap, name.c_str(), spare.c_str(), victim.c_str());
  }
  ~Adversary() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Adversary(const Adversary &) = delete;
  Adversary &operator=(const Adversary &) = delete;

 private:
  static void SwapOnce(Swap swap, const char *name, const char *spare, const char *victim) {
    switch (swap) {
      case Swap::kLinkAtJournal:
      case Swap::kLinkAtIndex:
        unlink(name);
        if (link(victim, spare) == 0) rename(spare, name);
        break;
      case Swap::kFifoAtJournal:
        unlink(name);
        if (mkfifo(spare, 0600) == 0) rename(spare, name);
        break;
      case Swap::kCutIndex: {
        const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd >= 0) {
          [[maybe_unused]] const int cut = ftruncate(fd, 0);
          close(fd);
        }
        break;
      }
    }
  }
  pid_t pid_ = -1;
};

struct SwapCase {
  const char *name;
  Swap swap;
  const char *suffix;
  std::vector<std::string> command;
  int runs;
  bool wal;  // the owner set the file to WAL mode first
};

void PrintTo(const SwapCase &swap, std::ostream *out) { *out << swap.name; }

class SwappedFilesTest : public HistoryTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
    Login("1002", "203.0.113.5", "tk-gamma-0003", kFirst + 200);
    directory_ = Paths().data_directory;
    // Outside the data directory, where the owner may reach (and link) it, as a file of
    // mode 0666 of the command's user.
    victim_ =
        directory_.substr(0, directory_.find_last_of('/', directory_.size() - 2)) + "/victim.txt";
    owner_ = geteuid() == 0 ? kNobody : geteuid();
    if (GetParam().wal) Query("PRAGMA journal_mode=WAL;");
    GiveToOwner();
  }
  void TearDown() override {
    unlink(victim_.c_str());
    HistoryTest::TearDown();
  }

  void GiveToOwner() {
    for (const char *suffix : {"", "-journal", "-turns"}) {
      // A companion that is not there is not given.
      if (geteuid() == 0) [[maybe_unused]]
        const int given = chown((Paths().database + suffix).c_str(), owner_, kNogroup);
    }
    if (geteuid() == 0) {
      ASSERT_EQ(chown(directory_.c_str(), owner_, kNogroup), 0);
    }
  }
  // The victim as made, and its state to compare with.
  std::string LayVictim() {
    { std::ofstream(victim_, std::ios::trunc) << kVictimBytes; }
    chmod(victim_.c_str(), 0666);
    return VictimState();
  }
  std::string VictimState() {
    struct stat status {};
    if (stat(victim_.c_str(), &status) != 0) return "gone";
    std::ifstream file(victim_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
           std::to_string(status.st_mode & 07777) + " " + bytes;
  }
  // With the adversary gone: what it left at the names is taken away, and the rows the
  // write commands delete are back (written as the test's user, which SQLite would do
  // through a link left at the journal).
  void Tidy() {
    for (const char *suffix : {"-journal", "-journal.new", "-shm", "-shm.new"})
      unlink((Paths().database + suffix).c_str());
    if (GetParam().wal) return;
    Query(
        "INSERT OR IGNORE INTO login (id, uid, ip, country, token, last_timestamp) VALUES "
        "(1, 1001, '192.0.2.10', '', 'tk-alpha-0001', 1700000000);");
    GiveToOwner();
  }

  std::string directory_, victim_;
  uid_t owner_ = 0;
};

TEST_P(SwappedFilesTest, NothingOutsideTheDirectoryChangesAndNoCommandHangsOrDies) {
  const SwapCase &swap = GetParam();
  const std::string name = Paths().database + swap.suffix;
  std::vector<std::string> arguments = {"5", kProgram, "--file", Paths().database};
  arguments.insert(arguments.end(), swap.command.begin(), swap.command.end());
  const bool writes = swap.command[0] == "forget" || swap.command[0] == "prune";
  std::vector<std::string> escapes;
  const std::string intact = LayVictim();
  std::unique_ptr<Adversary> adversary;
  for (int run = 0; run < swap.runs; ++run) {
    if (!adversary) adversary = std::make_unique<Adversary>(swap.swap, name, victim_, owner_);
    // timeout(1) ends a command that blocks, so that the count goes on.
    const ProgramRun ran = Run("/usr/bin/timeout", arguments);
    if (ran.exit_status != 0 && ran.exit_status != 1) {
      escapes.push_back("run " + std::to_string(run) + ": status " +
                        std::to_string(ran.exit_status) + ", signal " + std::to_string(ran.signal) +
                        ": " + ran.err);
    }
    if (swap.wal && ran.exit_status == 0) escapes.push_back("a WAL file was opened: " + ran.out);
    if (VictimState() != intact) {
      escapes.push_back("run " + std::to_string(run) + ": the victim is now " + VictimState());
      adversary.reset();
      LayVictim();
    }
    if (writes) {
      adversary.reset();
      Tidy();
    }
  }
  adversary.reset();
  EXPECT_EQ(escapes.size(), 0u) << testing::PrintToString(escapes);
  Tidy();
  // Nothing that a command made in the directory is another user's than the owner's.
  for (const char *suffix : {"", "-journal", "-turns"}) {
    struct stat status {};
    if (lstat((Paths().database + suffix).c_str(), &status) == 0) {
      EXPECT_EQ(status.st_uid, owner_) << suffix;
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedFilesTest,
    ::testing::Values(
        SwapCase{"link_at_the_journal_show", Swap::kLinkAtJournal, "-journal", {"show", "1001"}, 150, false},
        SwapCase{"link_at_the_journal_export", Swap::kLinkAtJournal, "-journal", {"export"}, 150, false},
        SwapCase{"link_at_the_journal_forget", Swap::kLinkAtJournal, "-journal",
                 {"forget", "1001", "--all-sources"}, 40, false},
        SwapCase{"link_at_the_journal_prune", Swap::kLinkAtJournal, "-journal",
                 {"prune", "--not-seen-for", "1"}, 40, false},
        SwapCase{"fifo_at_the_journal_show", Swap::kFifoAtJournal, "-journal", {"show", "1001"}, 150, false},
        SwapCase{"fifo_at_the_journal_users", Swap::kFifoAtJournal, "-journal", {"users"}, 150, false},
        SwapCase{"cut_index_show", Swap::kCutIndex, "-shm", {"show", "1001"}, 30, true},
        SwapCase{"cut_index_check", Swap::kCutIndex, "-shm", {"check"}, 10, true},
        SwapCase{"cut_index_forget", Swap::kCutIndex, "-shm", {"forget", "1001", "--all-sources"}, 10, true},
        SwapCase{"cut_index_prune", Swap::kCutIndex, "-shm", {"prune", "--not-seen-for", "1"}, 10, true},
        SwapCase{"link_at_the_index_show", Swap::kLinkAtIndex, "-shm", {"show", "1001"}, 100, true}),
    [](const ::testing::TestParamInfo<SwapCase> &test) { return std::string(test.param.name); });
// clang-format on

// Root's write commands run as the owner, so they take their turns in the owner's turns
// file with the plugin's calls: a turns file they make is the owner's, as the plugin's
// client requires of it, and a forget waits in the queue behind a turn the owner holds.
class RootAsOwnerTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "the owner and root are two users only for root";
    Login("1001", "192.0.2.10", "tk-alpha-0001", kFirst);
    turns_ = Paths().database + "-turns";
    for (const char *suffix : {"", "-journal", "-turns"})
      ASSERT_EQ(chown((Paths().database + suffix).c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chown(Paths().data_directory.c_str(), kNobody, kNogroup), 0);
  }
  // Whether a process other than this one has the byte `byte` of the turns file locked
  // in a way that keeps a write lock off it.
  bool Locked(off_t byte) {
    const int fd = open(turns_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    const bool locked = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return locked;
  }

  std::string turns_;
};

TEST_F(RootAsOwnerTest, AForgetMakesTheOwnersTurnsFile) {
  ASSERT_EQ(unlink(turns_.c_str()), 0);
  const ProgramRun forget = History({"forget", "1001", "--all-sources"});
  EXPECT_EQ(forget.exit_status, 0) << forget.err;
  struct stat status {};
  ASSERT_EQ(lstat(turns_.c_str(), &status), 0) << "no turns were taken";
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNogroup);
  EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"0"}}));
}

TEST_F(RootAsOwnerTest, AForgetWaitsInTheQueueBehindTheOwnersTurn) {
  // The owner's process holds the gate, as a plugin call in its turn does, until killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(turns_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct flock gate {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = kepadb::turn_layout::kGateByte;
    gate.l_len = 1;
    const char held = setuid(kNobody) == 0 && fd >= 0 && fcntl(fd, F_OFD_SETLK, &gate) == 0;
    [[maybe_unused]] const ssize_t said = write(ready[1], &held, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(held);

  ProgramRun forget;
  std::thread command([&] { forget = History({"forget", "1001", "--all-sources"}); });
  // Queued: the waiters' mark read-locked by the forget, which has not deleted yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool queued = false;
  while (!queued && std::chrono::steady_clock::now() < deadline) {
    queued = Locked(kepadb::turn_layout::kWaitersByte);
    if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Rows during = Query("SELECT count(*) FROM login;");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  command.join();
  EXPECT_TRUE(queued) << "the forget never queued behind the owner's turn";
  EXPECT_EQ(during, (Rows{{"1"}}));
  EXPECT_EQ(forget.exit_status, 0) << forget.err;
  EXPECT_EQ(Query("SELECT count(*) FROM login;"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace history_test
