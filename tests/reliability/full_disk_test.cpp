// A full disk: the data directory on a small tmpfs, filled to the last byte. Runs only as
// root (and where mount is permitted); skips with a message otherwise. Every call that
// must write fails with its log line, the file stays consistent, nothing stored is lost,
// and calls succeed again once space is freed.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plugin_test.h"

namespace testing_ground {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tmpfs mounted at the data directory for one test; unmounted on the way out.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string &size) {
    fs::create_directories(Paths().data_directory);
    const std::string options = "size=" + size + ",mode=0755";
    if (mount("tmpfs", Paths().data_directory.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(Paths().data_directory.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }

  // Writes a filler file until the file system has no byte left.
  void Fill() {
    std::ofstream filler(Filler(), std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.close();
    // What is left below a block.
    std::ofstream rest(Filler() + "-rest", std::ios::binary);
    while (rest.put('x')) {
    }
  }
  void Free() {
    fs::remove(Filler());
    fs::remove(Filler() + "-rest");
  }

 private:
  static std::string Filler() { return Paths().data_directory + "filler"; }
  bool mounted_ = false;
  std::string error_;
};

class FullDiskTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "full-disk tests need root (to mount a tmpfs); skipped";
  }
  static Rows Everything() {
    Rows rows = LoginRows();
    for (Rows::value_type &row : FirstLoginRows()) rows.push_back(row);
    return rows;
  }
};

#define MOUNT_OR_SKIP(disk)                                                          \
  if (!(disk).mounted()) {                                                           \
    GTEST_SKIP() << "cannot mount a tmpfs at the data directory (" << (disk).error() \
                 << "); full-disk test skipped";                                     \
  }

TEST_F(FullDiskTest, AFullDiskFailsWritesAndLosesNothing) {
  SmallDisk disk("2m");
  MOUNT_OR_SKIP(disk);
  for (int user = 0; user < 20; ++user) {
    for (int source = 0; source < 3; ++source) {
      ASSERT_TRUE(Analyze(MakeEvent({field::uid = std::to_string(6000 + user),
                                     field::unixtime = Time(kFirst + source),
                                     field::ip = "198.51.100." + std::to_string(source)})));
    }
  }
  const Rows before = Everything();
  ASSERT_EQ(before.size(), 80u);
  ClearLog();
  disk.Fill();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new user: the first login cannot be stored (false), nor its source.
    ClearLog();
    Json::Value result("kept");
    EXPECT_FALSE(Analyze(
        MakeEvent({field::uid = "7000", field::unixtime = Time(kFirst), field::ip = "8.8.8.8"}),
        result));
    EXPECT_EQ(result, Json::Value("kept"));
    EXPECT_THAT(CapturedLog(),
                ElementsAre(Err("393 Fail to execute database [INSERT INTO first_login (uid, "
                                "timestamp) VALUES ('7000', '" +
                                Time(kFirst) + "');]"),
                            Err("393 Fail to execute database [INSERT INTO login (uid, ip, "
                                "country, token, last_timestamp) VALUES ('7000', '8.8.8.8', "
                                "'US', '', '" +
                                Time(kFirst) + "');]"),
                            Err("481 Fail to set record to database.")));
    // A known user from a new source after the window: the rules run and alert, the
    // recorder cannot write. The recorder's failure does not change the return.
    ClearLog();
    result = Json::Value("kept");
    EXPECT_TRUE(Analyze(MakeEvent({field::uid = "6001", field::unixtime = Time(kFirst + kWindow),
                                   field::ip = "8.8.8.8"}),
                        result));
    EXPECT_EQ(result.size(), 1u);
    EXPECT_THAT(CapturedLog(),
                ElementsAre(Err("393 Fail to execute database [INSERT INTO login (uid, ip, "
                                "country, token, last_timestamp) VALUES ('6001', '8.8.8.8', "
                                "'US', '', '" +
                                Time(kFirst + kWindow) + "');]"),
                            Err("481 Fail to set record to database.")));
    // A known source: the refresh cannot be written either.
    ClearLog();
    EXPECT_TRUE(Analyze(MakeEvent(
        {field::uid = "6002", field::unixtime = Time(kFirst + 9), field::ip = "198.51.100.1"})));
    EXPECT_EQ(CapturedLog().size(), 2u);
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
  }

  disk.Free();
  ClearLog();
  EXPECT_TRUE(Analyze(
      MakeEvent({field::uid = "7000", field::unixtime = Time(kFirst), field::ip = "8.8.8.8"})));
  EXPECT_TRUE(Analyze(MakeEvent(
      {field::uid = "6002", field::unixtime = Time(kFirst + 9), field::ip = "198.51.100.1"})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_EQ(Query("SELECT count(*) FROM first_login WHERE uid = 7000;"), (Rows{{"1"}}));
  EXPECT_EQ(Query("SELECT last_timestamp FROM login WHERE uid = 6002 AND ip = '198.51.100.1';"),
            (Rows{{Time(kFirst + 9)}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

TEST_F(FullDiskTest, AFullDiskBeforeTheFirstEvent) {
  SmallDisk disk("1m");
  MOUNT_OR_SKIP(disk);
  disk.Fill();
  // The empty file can still be made; its schema cannot be written.
  EXPECT_FALSE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("393 Fail to execute database [" +
                                             std::string(kLoginTableStatement) + "]")));
  disk.Free();
  ClearLog();
  EXPECT_TRUE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

}  // namespace
}  // namespace testing_ground
