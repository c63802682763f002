// What -o names is never damaged: special files are refused untouched, a link's target is
// replaced (keeping the link), another user's link is refused, an input is never the
// output, the replaced file keeps its owner and mode, and a signal mid-write leaves no
// temporary file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "writer_test_support.h"

#ifndef GEOIP_CITY_WRITER_PATH
#error "GEOIP_CITY_WRITER_PATH must name the built writer"
#endif

namespace {

using writer_test::TempDir;

writer_test::CommandResult RunWriter(const TempDir &dir, const std::string &arguments) {
  return writer_test::RunCommand("cd '" + dir.Path() + "' && '" GEOIP_CITY_WRITER_PATH "' " +
                                 arguments);
}

mode_t FileType(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & S_IFMT;
}

std::size_t EntriesIn(const std::string &directory) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                std::filesystem::directory_iterator()));
}

// Makes a Unix socket at `path`; gives its descriptor (the caller closes it).
int MakeSocket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(OutputSafety, SpecialFilesAreRefusedAndLeftAsTheyWere) {
  TempDir dir;
  dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  const int socket_fd = MakeSocket(dir.File("socket"));
  ASSERT_GE(socket_fd, 0);
  std::filesystem::create_directory(dir.File("directory"));
  // A character device: a private /dev/null node as root; otherwise a link to the real
  // one (which an ordinary user could not replace anyway).
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod(dir.File("device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  } else {
    std::filesystem::create_symlink("/dev/null", dir.File("device"));
  }
  struct Case {
    const char *output;
    mode_t type;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"device", S_IFCHR, "is a character device, not a regular file"},
      {"fifo", S_IFIFO, "fifo: is a FIFO, not a regular file"},
      {"socket", S_IFSOCK, "socket: is a socket, not a regular file"},
      {"directory", S_IFDIR, "directory: is a directory, not a regular file"},
  };
  const auto entries = dir.EntryCount();
  for (const auto &c : cases) {
    const auto result = RunWriter(dir, std::string("--ipv4 -o ") + c.output + " in.csv");
    EXPECT_EQ(result.status, 1) << c.output << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    std::string node = dir.File(c.output);
    if (!root && std::string(c.output) == "device") node = "/dev/null";
    EXPECT_EQ(FileType(node), c.type) << c.output;
    EXPECT_EQ(dir.EntryCount(), entries) << c.output;
  }
  close(socket_fd);
}

TEST(OutputSafety, LinkTargetIsReplacedInItsOwnDirectoryAndTheLinkStays) {
  TempDir dir;
  dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  std::filesystem::create_directory(dir.File("versions"));
  dir.Write("versions/GeoLiteCity-1.dat", "previous database");
  std::filesystem::create_symlink("versions/GeoLiteCity-1.dat", dir.File("GeoLiteCity.dat"));
  std::filesystem::create_symlink("versions/GeoLiteCity-2.dat", dir.File("dangling.dat"));

  for (const char *link : {"GeoLiteCity.dat", "dangling.dat"}) {
    const auto result = RunWriter(dir, std::string("--ipv4 -o ") + link + " in.csv");
    ASSERT_EQ(result.status, 0) << link << "\n" << result.output;
    EXPECT_EQ(FileType(dir.File(link)), S_IFLNK) << link;
    auto gi = writer_test::OpenDatabase(dir.File(link));
    ASSERT_TRUE(gi) << link;
    EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.0.1"), "AU") << link;
  }
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("GeoLiteCity.dat")),
            "versions/GeoLiteCity-1.dat");
  EXPECT_EQ(FileType(dir.File("versions/GeoLiteCity-1.dat")), S_IFREG);
  EXPECT_EQ(FileType(dir.File("versions/GeoLiteCity-2.dat")), S_IFREG);
  EXPECT_EQ(dir.EntryCount(), 4u);  // no temporary file beside the links...
  std::size_t versions = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.File("versions")))
    versions += entry.exists();
  EXPECT_EQ(versions, 2u);  // ...nor beside the targets
}

// The rule of the kernel's protected_symlinks: a link is followed only when it belongs to
// the user running the writer or to the owner of the directory holding it. Another user's
// link, in a sticky world-writable directory above all, is refused with a message that
// names both owners, and nothing is written: not the file it points at, not a dangling
// link's target, not a temporary file. As root only, to give the link and the directory
// away (an ordinary user's own links are followed in the test above).
TEST(OutputSafety, OnlyALinkOfTheCallerOrOfTheDirectoryOwnerIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  constexpr uid_t kOtherUser = 65534;  // nobody
  constexpr uid_t kThirdUser = 65533;
  struct Case {
    const char *name;
    uid_t directory_owner;
    mode_t directory_mode;
    uid_t link_owner;
    bool dangling;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"another user's link in a sticky world-writable directory", 0, 01777, kOtherUser, false,
       false},
      {"another user's dangling link in a sticky world-writable directory", 0, 01777, kOtherUser,
       true, false},
      {"another user's link in root's directory", 0, 0755, kOtherUser, false, false},
      {"another user's link in a third user's directory", kThirdUser, 0755, kOtherUser, false,
       false},
      {"own link in a sticky world-writable directory", 0, 01777, 0, false, true},
      {"own dangling link in a sticky world-writable directory", 0, 01777, 0, true, true},
      {"the directory owner's link", kOtherUser, 0755, kOtherUser, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
    std::filesystem::create_directory(dir.File("victims"));
    const std::string victim = dir.File("victims/GeoLiteCity.dat");
    if (!c.dangling) dir.Write("victims/GeoLiteCity.dat", "someone else's file");
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), c.directory_mode), 0);
    ASSERT_EQ(chown(shared.c_str(), c.directory_owner, c.directory_owner), 0);
    const std::string link = shared + "/GeoLiteCity.dat";
    std::filesystem::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);

    const auto result = RunWriter(dir, "--ipv4 -o shared/GeoLiteCity.dat in.csv");
    EXPECT_EQ(std::filesystem::read_symlink(link), victim);
    EXPECT_EQ(EntriesIn(shared), 1u) << "the link alone";
    if (c.followed) {
      ASSERT_EQ(result.status, 0) << result.output;
      auto gi = writer_test::OpenDatabase(victim);
      ASSERT_TRUE(gi);
      EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.0.1"), "AU");
      continue;
    }
    EXPECT_EQ(result.status, 1) << result.output;
    const std::string why = "shared/GeoLiteCity.dat: is a symbolic link owned by uid " +
                            std::to_string(c.link_owner) + " in a directory owned by uid " +
                            std::to_string(c.directory_owner) +
                            "; the writer follows a link only when it belongs to the user "
                            "running it (uid 0) or to the owner of its directory";
    EXPECT_NE(result.output.find(why), std::string::npos) << result.output;
    if (c.dangling) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim)));
    } else {
      EXPECT_EQ(writer_test::ReadFile(victim), "someone else's file");
    }
    EXPECT_EQ(EntriesIn(dir.File("victims")), c.dangling ? 0u : 1u)
        << "no temporary file beside the target";
  }
}

TEST(OutputSafety, AnInputIsNeverTheOutput) {
  TempDir dir;
  const std::string csv = "1.0.0.0,1.0.0.255,AU\n";
  dir.Write("same.csv", csv);
  std::filesystem::create_symlink("same.csv", dir.File("link.dat"));
  for (const char *arguments : {"-o same.csv same.csv", "-o link.dat same.csv",
                                "-o same.csv - < same.csv", "-o same.csv other.csv same.csv"}) {
    dir.Write("other.csv", "2.0.0.0,2.0.0.255,CN\n");
    const auto result = RunWriter(dir, std::string("--ipv4 ") + arguments);
    EXPECT_EQ(result.status, 1) << arguments << "\n" << result.output;
    EXPECT_NE(result.output.find("is the output file"), std::string::npos) << result.output;
    EXPECT_EQ(writer_test::ReadFile(dir.File("same.csv")), csv) << arguments;
  }
}

TEST(OutputSafety, ReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  const std::string output = dir.Write("GeoLiteCity.dat", "previous database");
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);  // nobody:nogroup
  }
  ASSERT_EQ(RunWriter(dir, "--ipv4 -o GeoLiteCity.dat in.csv").status, 0);
  struct stat info {};
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  } else {
    GTEST_LOG_(INFO) << "owner kept is checked as root only";
  }
  ASSERT_EQ(RunWriter(dir, "--ipv4 -o new.dat in.csv").status, 0);
  ASSERT_EQ(stat(dir.File("new.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// In a child process: the writer's signal handling, a temporary file half written, then
// the signal. The child must die of the signal and leave only the old target.
void WriteThenReceive(const std::string &target, int signal_number) {
  geoip_city_writer::RemoveTempFileOnSignals();
  geoip_city_writer::AtomicFile file(target);
  const std::vector<unsigned char> bytes(1 << 20, 0x5A);
  file.Write(bytes.data(), bytes.size());
  std::raise(signal_number);
  std::_Exit(0);  // not reached when the signal kills
}

TEST(OutputSafety, SignalMidWriteRemovesTheTemporaryFileThenKills) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const std::string target = dir.Write("GeoLiteCity.dat", "previous database");
    EXPECT_EXIT(WriteThenReceive(target, signal_number), ::testing::KilledBySignal(signal_number),
                "")
        << strsignal(signal_number);
    EXPECT_EQ(dir.EntryCount(), 1u) << strsignal(signal_number);
    EXPECT_EQ(writer_test::ReadFile(target), "previous database");
  }
}

}  // namespace
