// Damaged and hostile files: the database file replaced by garbage, truncated, or a
// directory; the data directory not writable; the GeoIP files empty, truncated, random or
// of the wrong edition. No crash and no hang (ctest's timeout), the line the situation
// calls for, false or an empty country where the plugin gives them, and the history intact
// where it was intact.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "child_process.h"
#include "plugin_test.h"

namespace testing_ground {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class DamagedFilesTest : public PluginTest {
 protected:
  // A history of a few users and sources; gives its rows.
  static void MakeHistory(int users = 30) {
    for (int user = 0; user < users; ++user) {
      const std::string uid = std::to_string(3000 + user);
      for (int source = 0; source < 4; ++source) {
        ASSERT_TRUE(
            Analyze(MakeEvent({field::uid = uid, field::unixtime = Time(kFirst + source),
                               field::ip = "198.51.100." + std::to_string(source),
                               field::token = "token-" + uid + "-" + std::to_string(source)})));
      }
    }
    ClearLog();
  }
  static Rows Everything() {
    Rows rows = LoginRows();
    for (Rows::value_type &row : FirstLoginRows()) rows.push_back(row);
    return rows;
  }
};

const std::string kSchemaStatement =
    "abnormal_login:393 Fail to execute database [" + std::string(kLoginTableStatement) + "]";

// ---- The database file ------------------------------------------------------------------

TEST_F(DamagedFilesTest, GarbageInPlaceOfTheDatabase) {
  fs::create_directories(Paths().data_directory);
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Random bytes, and random bytes behind a valid SQLite header line.
    std::string garbage = RandomBytes(64 * 1024, seed);
    if (seed % 2 == 0) garbage.replace(0, 16, std::string("SQLite format 3\0", 16));
    WriteFile(Paths().database, garbage);
    ClearLog();
    Json::Value result("kept");
    EXPECT_FALSE(Analyze(MakeEvent({}), result)) << "seed " << seed;
    EXPECT_EQ(result, Json::Value("kept"));
    EXPECT_THAT(CapturedLog(), ElementsAre(LogLine{LOG_ERR, kSchemaStatement})) << "seed " << seed;
    EXPECT_EQ(ReadFile(Paths().database), garbage) << "the plugin changed the damaged file";
  }
}

TEST_F(DamagedFilesTest, OverwrittenPagesOfAHistory) {
  MakeHistory(200);
  const std::string intact = ReadFile(Paths().database);
  ASSERT_GT(intact.size(), 8u * 4096u);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::string damaged = intact;
    // Everything after the first page (the schema) overwritten, in part.
    const size_t from = 4096 * (1 + seed % 3);
    const std::string noise = RandomBytes(damaged.size() - from, seed);
    for (size_t i = from; i < damaged.size(); i += 2) damaged[i] = noise[i - from];
    WriteFile(Paths().database, damaged);
    for (int call = 0; call < 3; ++call) {
      ClearLog();
      const bool ok = Analyze(MakeEvent({field::uid = std::to_string(3000 + call * 50),
                                         field::unixtime = Time(kFirst + kWindow + call),
                                         field::ip = "8.8.8.8", field::token = "after-damage"}));
      // Whatever SQLite can still read or write: a false return always comes with the
      // failing statement's line, and every line is one of the store's own.
      if (!ok) {
        EXPECT_THAT(CapturedLog(), Not(IsEmpty())) << "seed " << seed;
      }
      for (const LogLine &line : CapturedLog()) {
        EXPECT_EQ(line.priority, LOG_ERR);
        EXPECT_THAT(line.text,
                    testing::AnyOf(StartsWith("abnormal_login:393 Fail to execute database ["),
                                   StartsWith("abnormal_login:269 Fail to fetch row"),
                                   StartsWith("abnormal_login:356 Fail to fetch row"),
                                   StartsWith("abnormal_login:481 Fail to set record")))
            << "seed " << seed;
      }
    }
  }
}

TEST_F(DamagedFilesTest, TruncatedDatabase) {
  MakeHistory(200);
  const std::string intact = ReadFile(Paths().database);
  for (const size_t size : {intact.size() / 2, size_t{4096} + 100, size_t{1000}, size_t{100}}) {
    WriteFile(Paths().database, intact.substr(0, size));
    ClearLog();
    const bool ok = Analyze(MakeEvent({field::uid = "3001", field::unixtime = Time(kFirst + 10),
                                       field::ip = "198.51.100.1", field::token = "token-3001-1"}));
    if (!ok) {
      ASSERT_THAT(CapturedLog(), Not(IsEmpty())) << "size " << size;
      EXPECT_THAT(CapturedLog()[0].text,
                  StartsWith("abnormal_login:393 Fail to execute database ["))
          << "size " << size;
    }
  }
  // A file truncated to nothing is an empty database: the plugin starts a new history.
  WriteFile(Paths().database, "");
  ClearLog();
  EXPECT_TRUE(Analyze(MakeEvent({})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
  EXPECT_EQ(FirstLoginRows(), (Rows{{"1001", Time(kFirst)}}));
}

TEST_F(DamagedFilesTest, DirectoryInPlaceOfTheDatabase) {
  fs::create_directories(Paths().database);
  Json::Value result("kept");
  EXPECT_FALSE(Analyze(MakeEvent({}), result));
  EXPECT_EQ(result, Json::Value("kept"));
  // No regular file: not the plugin's own, and the line says why.
  EXPECT_THAT(CapturedLog(), ElementsAre(Err("229 Fail to touch [" + Paths().database +
                                             "], errno=Invalid argument")));
  EXPECT_TRUE(fs::is_directory(Paths().database));
}

TEST_F(DamagedFilesTest, ReadOnlyDatabaseFile) {
  MakeHistory(2);
  const Rows before = Everything();
  fs::permissions(Paths().database, fs::perms::owner_read);
  // In a child without the rights that let root write anyway.
  const std::string report = reliability::RunInChild([](int report_fd) {
    std::string text = reliability::DropFileCapabilities() ? "" : "no capset\n";
    text += Analyze(MakeEvent({field::uid = "3000"})) ? "true\n" : "false\n";
    for (const LogLine &line : CapturedLog()) text += line.text + "\n";
    reliability::WriteAll(report_fd, text);
  });
  EXPECT_EQ(report, "false\nabnormal_login:229 Fail to touch [" + Paths().database + "]\n");
  fs::permissions(Paths().database, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Everything(), before);
}

// ---- The data directory -----------------------------------------------------------------

// Runs the events in a child that lacks the rights to write where the modes forbid it, and
// gives its returns and log lines, one a line.
std::string RunWithoutWriteRights(const std::vector<Json::Value> &events) {
  return reliability::RunInChild([&events](int report_fd) {
    std::string text = reliability::DropFileCapabilities() ? "" : "no capset\n";
    for (const Json::Value &event : events) {
      Json::Value result;
      text += LoadedAnalyze()(event, result) ? "true\n" : "false\n";
      for (const LogLine &line : CapturedLog()) text += line.text + "\n";
      ClearLog();
    }
    reliability::WriteAll(report_fd, text);
  });
}

void MakeDataDirectoryReadOnly() {
  fs::permissions(Paths().data_directory, fs::perms::owner_read | fs::perms::owner_exec |
                                              fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
}

// A known source of a known user (only the recorder writes) and a new user.
std::vector<Json::Value> KnownAndNewUser() {
  return {
      MakeEvent({field::uid = "3000", field::unixtime = Time(kFirst + 5),
                 field::ip = "198.51.100.0", field::token = "token-3000-0"}),
      MakeEvent({field::uid = "4000", field::unixtime = Time(kFirst), field::ip = "198.51.100.9"})};
}

TEST_F(DamagedFilesTest, DataDirectoryNotWritableKeepsAWritableHistoryWorking) {
  // The journal stays beside the file, empty, between calls: with the file and its journal
  // writable, nothing needs a new entry in the directory.
  MakeHistory(2);
  ASSERT_TRUE(fs::exists(Paths().database + "-journal"));
  MakeDataDirectoryReadOnly();
  EXPECT_EQ(RunWithoutWriteRights(KnownAndNewUser()), "true\ntrue\n");
  fs::permissions(Paths().data_directory, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(Query("SELECT last_timestamp FROM login WHERE uid = 3000 AND ip = '198.51.100.0';"),
            (Rows{{Time(kFirst + 5)}}));
  EXPECT_EQ(Query("SELECT count(*) FROM first_login WHERE uid = 4000;"), (Rows{{"1"}}));
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
}

TEST_F(DamagedFilesTest, DataDirectoryNotWritableWithoutAJournal) {
  MakeHistory(2);
  RemoveTree(Paths().database + "-journal");  // as a history from before the journal stayed
  const Rows before = Everything();
  MakeDataDirectoryReadOnly();
  const std::string report = RunWithoutWriteRights(KnownAndNewUser());
  const std::string refresh =
      "abnormal_login:393 Fail to execute database [UPDATE login SET last_timestamp = '" +
      Time(kFirst + 5) + "' WHERE id = '1';]\n";
  const std::string first =
      "abnormal_login:393 Fail to execute database [INSERT INTO first_login (uid, timestamp) "
      "VALUES ('4000', '" +
      Time(kFirst) + "');]\n";
  const std::string add =
      "abnormal_login:393 Fail to execute database [INSERT INTO login (uid, ip, country, token, "
      "last_timestamp) VALUES ('4000', '198.51.100.9', 'FR', '', '" +
      Time(kFirst) + "');]\n";
  const std::string recorder = "abnormal_login:481 Fail to set record to database.\n";
  EXPECT_EQ(report, "true\n" + refresh + recorder + "false\n" + first + add + recorder);
  fs::permissions(Paths().data_directory, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(Query("PRAGMA integrity_check;"), (Rows{{"ok"}}));
  // Writable again: both events go through.
  ClearLog();
  EXPECT_TRUE(Analyze(MakeEvent(
      {field::uid = "4000", field::unixtime = Time(kFirst), field::ip = "198.51.100.9"})));
  EXPECT_THAT(CapturedLog(), IsEmpty());
}

TEST_F(DamagedFilesTest, DataDirectoryNotWritableAndEmpty) {
  fs::create_directories(Paths().data_directory);
  fs::permissions(Paths().data_directory, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string report = RunWithoutWriteRights({MakeEvent({})});
  EXPECT_EQ(report, "false\nabnormal_login:229 Fail to touch [" + Paths().database + "]\n");
  fs::permissions(Paths().data_directory, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_FALSE(fs::exists(Paths().database));
}

TEST_F(DamagedFilesTest, DataDirectoryCannotBeMade) {
  const fs::path parent = fs::path(Paths().data_directory).parent_path().parent_path();
  fs::create_directories(parent);
  fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string report = RunWithoutWriteRights({MakeEvent({})});
  EXPECT_EQ(report, "false\nabnormal_login:224 Fail to create [" + Paths().data_directory +
                        "], errno=Permission denied\n");
  fs::permissions(parent, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_FALSE(fs::exists(Paths().data_directory));
}

// ---- The GeoIP files --------------------------------------------------------------------

// A minimal file of the Country edition: a one-node tree (both halves of the address space
// in country id 1) and no structure info, which libGeoIP reads as GEOIP_COUNTRY_EDITION.
std::string CountryEditionFile() {
  const unsigned country_start = 16776960;  // COUNTRY_BEGIN
  std::string bytes;
  for (int half = 0; half < 2; ++half) {
    const unsigned value = country_start + 1;
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>((value >> 16) & 0xFF);
  }
  return bytes;
}

// Gives what the process wrote to its standard output and error while `body` ran: the
// plugin runs inside its host, and libGeoIP's complaints about a file must not reach the
// host's streams (the plugin's only output besides its results is the system log).
template <typename Body>
std::string StandardStreamsOf(Body body) {
  std::fflush(nullptr);
  char name[] = "/tmp/reliability-streams-XXXXXX";
  const int capture = mkstemp(name);
  unlink(name);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(capture, 1);
  dup2(capture, 2);
  body();
  std::fflush(nullptr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  std::string text;
  char buffer[4096];
  ssize_t n;
  lseek(capture, 0, SEEK_SET);
  while ((n = read(capture, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(capture);
  return text;
}

struct GeoIpDamage {
  const char *name;
  std::string (*bytes)(const std::string &intact, const std::string &other_edition);
};

const GeoIpDamage kGeoIpDamages[] = {
    {"empty", [](const std::string &, const std::string &) { return std::string(); }},
    {"ten bytes",
     [](const std::string &intact, const std::string &) { return intact.substr(0, 10); }},
    {"first half", [](const std::string &intact,
                      const std::string &) { return intact.substr(0, intact.size() / 2); }},
    {"last half", [](const std::string &intact,
                     const std::string &) { return intact.substr(intact.size() / 2); }},
    {"random 64 KiB",
     [](const std::string &, const std::string &) { return RandomBytes(65536, 7); }},
    {"random tree, intact trailer",
     [](const std::string &intact, const std::string &) {
       std::string damaged = intact;
       const std::string noise = RandomBytes(damaged.size(), 11);
       for (size_t i = 0; i + 200 < damaged.size(); ++i) damaged[i] = noise[i];
       return damaged;
     }},
    {"other family's edition", [](const std::string &, const std::string &other) { return other; }},
    {"country edition",
     [](const std::string &, const std::string &) { return CountryEditionFile(); }},
};

TEST_F(DamagedFilesTest, DamagedGeoIpFilesGiveAnEmptyCountry) {
  const std::string intact_v4 = ReadFile(Paths().geoip_v4);
  const std::string intact_v6 = ReadFile(Paths().geoip_v6);
  int call = 0;
  for (const GeoIpDamage &damage : kGeoIpDamages) {
    for (const bool v6 : {false, true}) {
      SCOPED_TRACE(std::string(damage.name) + (v6 ? " (IPv6 file)" : " (IPv4 file)"));
      ResetRoot();
      WriteFile(v6 ? Paths().geoip_v6 : Paths().geoip_v4,
                v6 ? damage.bytes(intact_v6, intact_v4) : damage.bytes(intact_v4, intact_v6));
      ClearLog();
      ++call;
      const std::string ip = v6 ? "2001:db8::10" : "192.0.2.10";
      Json::Value result("kept");
      bool returned = false;
      EXPECT_EQ(StandardStreamsOf([&] {
                  returned = Analyze(MakeEvent({field::uid = "1001", field::ip = ip}), result);
                }),
                "");
      EXPECT_TRUE(returned);
      EXPECT_EQ(result, Json::Value("kept"));
      // The file cannot be used (line 64), or, for a damaged tree that still reads as a
      // City file, the address has no record (line 69, at LOG_DEBUG) or some country.
      const std::vector<LogLine> log = CapturedLog();
      ASSERT_LE(log.size(), 1u);
      const Rows rows = LoginRows();
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][1], ip);
      if (!log.empty()) {
        EXPECT_TRUE(
            log[0] == Err("64 Fail to open geoip library") ||
            log[0] ==
                (LogLine{LOG_DEBUG, "abnormal_login:69 Fail to get geoip record of [" + ip + "]"}))
            << log[0].text;
        EXPECT_EQ(rows[0][2], "");
      }
      if (std::string(damage.name) != "random tree, intact trailer") {
        EXPECT_THAT(log, ElementsAre(Err("64 Fail to open geoip library")));
      }
      // The other family's file is untouched and still works.
      ClearLog();
      const std::string other_ip = v6 ? "192.0.2.10" : "2001:db8::10";
      EXPECT_TRUE(Analyze(MakeEvent({field::uid = "1001", field::ip = other_ip})));
      EXPECT_THAT(CapturedLog(), IsEmpty());
      EXPECT_EQ(Query("SELECT country FROM login WHERE ip = '" + other_ip + "';"),
                (Rows{{v6 ? "DE" : "NL"}}));
    }
  }
}

}  // namespace
}  // namespace testing_ground
