// The refresh of the plugin's databases from an update client's MaxMind DB file, and its
// status: fixtures from the maintained Perl writer, the results read by the real libGeoIP.
#include "refresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "conversion.h"
#include "conversion_error.h"
#include "crafted_mmdb.h"
#include "legacy_country_file.h"
#include "refresh_record.h"
#include "refresh_status.h"
#include "writer_test_support.h"

#ifndef GEOIP_CITY_REFRESH_PATH
#error "GEOIP_CITY_REFRESH_PATH must name the built geoip-city-refresh"
#endif

namespace {

using geoip_city_writer::ConversionError;
using geoip_city_writer::Family;
using writer_test::MmdbFixture;
using writer_test::TempDir;

geoip_city_writer::RefreshSettings SettingsIn(const TempDir &dir, const std::string &city,
                                              const std::string &country) {
  geoip_city_writer::RefreshSettings settings;
  settings.city_input = city;
  settings.country_input = country;
  settings.ipv4_output = dir.File("GeoLiteCity.dat");
  settings.ipv6_output = dir.File("GeoLiteCityv6.dat");
  return settings;
}

std::string CountryIn(const std::string &database, const std::string &address) {
  const auto gi = writer_test::OpenDatabase(database);
  if (!gi) return "(cannot open)";
  return writer_test::RecordCountry(gi.get(), address).value_or("(none)");
}

TEST(RefreshTest, WritesBothEditionsFromTheCityFileOrElseTheCountryFile) {
  const TempDir dir;
  const std::string vendor = MmdbFixture("vendor-ipv6.mmdb");
  struct Case {
    const char *what;
    std::string city, country;
  };
  const Case cases[] = {
      {"City file present", vendor, dir.File("no-country.mmdb")},
      {"no City file", dir.File("no-city.mmdb"), vendor},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto settings = SettingsIn(dir, c.city, c.country);
    const auto result = geoip_city_writer::RefreshDatabases(settings);
    EXPECT_EQ(result.input, vendor);
    EXPECT_EQ(CountryIn(settings.ipv4_output, "81.2.69.142"), "GB");
    EXPECT_EQ(CountryIn(settings.ipv6_output, "2001:218::1"), "JP");
    EXPECT_EQ(CountryIn(settings.ipv6_output, "::ffff:81.2.69.142"), "GB");
    const auto status = geoip_city_writer::ReadDatabaseStatus(settings.ipv4_output, Family::kIpv4);
    EXPECT_EQ(status.problem, "");
    EXPECT_EQ(status.info, result.info);
    // The fixture was made during this build: its data is at most a day or two old.
    EXPECT_LE(std::time(nullptr) - status.built, 2 * 86400);
  }
}

TEST(RefreshTest, KeepsTheCurrentDatabasesWhenTheInputIsUnfit) {
  const TempDir dir;
  const std::string vendor = MmdbFixture("vendor-ipv6.mmdb");
  const std::string whole = writer_test::ReadFile(vendor);
  const std::string truncated = dir.Write("truncated.mmdb", whole.substr(0, whole.size() / 2));
  std::string damaged_bytes = whole;
  damaged_bytes.replace(100, 300, std::string(300, '\xff'));
  const std::string damaged = dir.Write("damaged.mmdb", damaged_bytes);
  // 2^40 paths through 40 nodes: the IPv4 edition alone would convert.
  const std::string shared =
      dir.Write("shared.mmdb", writer_test::CraftMmdb(writer_test::ChainTree(6, 40, "AU")));
  // A large current database: the fixture's few networks give much less than half of it.
  std::string many_ranges;
  for (int i = 0; i < 200; ++i)
    many_ranges += "1.0." + std::to_string(i) + ".0,1.0." + std::to_string(i) + ".127," +
                   (i % 2 == 0 ? "DE\n" : "FR\n");

  struct Case {
    const char *what;
    std::string city;
    const char *message;
  };
  const Case cases[] = {
      {"truncated", truncated, "not a MaxMind DB file (no metadata marker"},
      {"damaged tree", damaged, "the search tree is corrupt"},
      {"IPv4-only file", MmdbFixture("derived-ipv4.mmdb"), "holds no IPv6 data"},
      {"nodes shared past the walk's bound", shared, "the search tree's walk exceeds its bound"},
      {"much smaller", vendor, "% of the current file's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto settings = SettingsIn(dir, c.city, dir.File("missing-country.mmdb"));
    geoip_city_writer::ConversionOptions options;
    options.family = Family::kIpv4;
    geoip_city_writer::ConvertFiles({dir.Write("ranges.csv", many_ranges)}, settings.ipv4_output,
                                    options);
    options.family = Family::kIpv6;
    geoip_city_writer::ConvertFiles({dir.Write("ranges.csv", many_ranges)}, settings.ipv6_output,
                                    options);
    const std::string old_ipv4 = writer_test::ReadFile(settings.ipv4_output);
    const std::string old_ipv6 = writer_test::ReadFile(settings.ipv6_output);
    try {
      geoip_city_writer::RefreshDatabases(settings);
      ADD_FAILURE() << "refreshed";
    } catch (const ConversionError &error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(writer_test::ReadFile(settings.ipv4_output), old_ipv4);
    EXPECT_EQ(writer_test::ReadFile(settings.ipv6_output), old_ipv6);
  }
  // With no lower bound the small database replaces the large one.
  auto settings = SettingsIn(dir, vendor, "");
  settings.min_size_ratio = 0;
  geoip_city_writer::RefreshDatabases(settings);
  EXPECT_EQ(CountryIn(settings.ipv4_output, "81.2.69.142"), "GB");
}

// Runs `script` with sh in a mount namespace of its own (as root, or as an ordinary user in
// a user namespace of its own), where a tmpfs or bind mount is seen by nobody else and goes
// with the namespace. Gives nothing when the system allows neither or the script exits 77.
std::optional<writer_test::CommandResult> RunInMountNamespace(const std::string &script) {
  const std::string unshare = "unshare --user --map-root-user --mount ";
  if (writer_test::RunCommand(unshare + "true").status != 0) return std::nullopt;
  const auto result = writer_test::RunCommand(unshare + "sh -c '" + script + "'");
  if (result.status == 77) return std::nullopt;
  return result;
}

std::size_t Pages(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page;
}

// The refresh writes and syncs both new files before it renames either: on a file system
// with room for the new IPv4 file but not for both, both old files stay, and the message
// says so; a rename that fails after the first one says exactly which file changed.
TEST(RefreshTest, BothFilesOrNeitherOnAFullFileSystemAndTheMessageSaysWhichChanged) {
  const TempDir dir;
  const std::string input =
      dir.Write("many.mmdb", writer_test::CraftMmdb(writer_test::FullIpv4Tree(12)));
  // The new files, as a refresh with room writes them, and two small old ones.
  geoip_city_writer::RefreshSettings fresh;
  fresh.city_input = input;
  fresh.ipv4_output = dir.File("new4.dat");
  fresh.ipv6_output = dir.File("new6.dat");
  fresh.min_size_ratio = 0;
  const auto sizes = geoip_city_writer::RefreshDatabases(fresh);
  const std::string &new4 = fresh.ipv4_output;
  const std::string &new6 = fresh.ipv6_output;
  const std::string old4 = writer_test::WriteDatabase(dir, "1.0.0.0,1.0.0.255,DE\n", Family::kIpv4);
  const std::string old6 =
      writer_test::WriteDatabase(dir, "::1.0.0.0,::1.0.0.255,DE\n", Family::kIpv6);
  // Room for the old IPv6 file and both new ones, less a page: before, the IPv4 file was
  // renamed first (freeing the old one's pages) and then the IPv6 one failed.
  const std::size_t old4_pages = Pages(writer_test::ReadFile(old4).size());
  const std::size_t full_pages = Pages(sizes.ipv4_bytes) +
                                 Pages(writer_test::ReadFile(old6).size()) +
                                 Pages(sizes.ipv6_bytes) - 1;
  ASSERT_GE(Pages(sizes.ipv6_bytes), old4_pages + 1);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

  struct Case {
    const char *what;
    std::string mount;  // the script's mount command for $out, after the old files are in
    int status;
    std::string message;
    const std::string &ipv4, &ipv6;  // the files the outputs equal after the refresh
  };
  const std::string out = dir.File("out");
  const std::string tmpfs = "mount -t tmpfs -o size=";
  const Case cases[] = {
      {"no room for the IPv6 file", tmpfs + std::to_string(full_pages * page) + " tmpfs " + out, 1,
       "GeoLiteCity.dat and " + out + "/GeoLiteCityv6.dat not refreshed", old4, old6},
      {"room for both", tmpfs + std::to_string(4 * full_pages * page) + " tmpfs " + out, 0,
       "geoip-city-refresh: wrote ", new4, new6},
      {"a mount point at the IPv6 name", "mount --bind " + old6 + " " + out + "/GeoLiteCityv6.dat",
       1, "GeoLiteCity.dat refreshed, " + out + "/GeoLiteCityv6.dat not refreshed", new4, old6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const bool on_tmpfs = c.mount.rfind(tmpfs, 0) == 0;
    const std::string copy_old = "cp " + old4 + " " + out + "/GeoLiteCity.dat && cp " + old6 + " " +
                                 out + "/GeoLiteCityv6.dat";
    const std::string script = "set -e; rm -rf " + out + "; mkdir " + out + "; " +
                               (on_tmpfs ? c.mount + " || exit 77; " + copy_old
                                         : copy_old + "; " + c.mount + " || exit 77") +
                               "; set +e; " + GEOIP_CITY_REFRESH_PATH + " refresh -c " + input +
                               " -d " + out + " --min-size 0; status=$?; ls -A " + out + " >" +
                               dir.File("entries") + "; cp " + out + "/GeoLiteCity.dat " +
                               dir.File("after4") + "; cp " + out + "/GeoLiteCityv6.dat " +
                               dir.File("after6") + "; exit $status";
    const auto result = RunInMountNamespace(script);
    if (!result) GTEST_SKIP() << "no mount namespace or mount refused here";
    EXPECT_EQ(result->status, c.status) << result->output;
    EXPECT_NE(result->output.find(c.message), std::string::npos) << result->output;
    EXPECT_TRUE(writer_test::ReadFile(dir.File("after4")) == writer_test::ReadFile(c.ipv4));
    EXPECT_TRUE(writer_test::ReadFile(dir.File("after6")) == writer_test::ReadFile(c.ipv6));
    EXPECT_EQ(writer_test::ReadFile(dir.File("entries")), "GeoLiteCity.dat\nGeoLiteCityv6.dat\n");
  }
}

TEST(RefreshTest, InfoTextCarriesTheBuildDate) {
  const std::int64_t built = 1577145600;  // 2019-12-24T00:00:00Z
  const std::string info = geoip_city_writer::RefreshInfoText("GeoLite2-City", built + 3600);
  EXPECT_EQ(info.rfind("GeoLite2-City built 2019-12-24 by geoip-city-refresh ", 0), 0u) << info;
  EXPECT_EQ(geoip_city_writer::BuildTimeOfInfo(info), built);
  // The type is cut and made printable; texts of other writers name no build date.
  EXPECT_EQ(geoip_city_writer::RefreshInfoText(std::string(60, 'x') + " \n", 0).substr(0, 48),
            std::string(40, 'x') + " built 1");
  for (const char *other : {"", "geoip-city-writer 0.1.0 (abnormal_login)",
                            "x built 2019-13-99 by geoip-city-refresh 0.1.0",
                            "built 2019-12-24 by geoip-city-refresh 0.1.0"}) {
    EXPECT_EQ(geoip_city_writer::BuildTimeOfInfo(other), -1) << other;
  }
}

TEST(RefreshStatusTest, WarnsOfMissingDatabasesAndOfOldData) {
  const TempDir dir;
  const std::int64_t now = std::time(nullptr);
  geoip_city_writer::ConversionOptions options;
  options.family = Family::kIpv4;
  options.info = "GeoLite2-City built 2019-12-24 by geoip-city-refresh 0.1.0";
  const std::string old_data = dir.File("old.dat");
  geoip_city_writer::ConvertFiles({dir.Write("a.csv", "1.0.0.0,1.0.0.255,AU\n")}, old_data,
                                  options);
  options.info = "";
  const std::string other_writer = dir.File("other.dat");
  geoip_city_writer::ConvertFiles({dir.File("a.csv")}, other_writer, options);

  const auto report = geoip_city_writer::DescribeStatus(
      {geoip_city_writer::ReadDatabaseStatus(old_data, Family::kIpv4),
       geoip_city_writer::ReadDatabaseStatus(other_writer, Family::kIpv4),
       geoip_city_writer::ReadDatabaseStatus(other_writer, Family::kIpv6),
       geoip_city_writer::ReadDatabaseStatus(dir.File("missing.dat"), Family::kIpv4)},
      now, 30);
  ASSERT_EQ(report.lines.size(), 4u);
  EXPECT_NE(report.lines[0].find(", data built 2019-12-24 ("), std::string::npos)
      << report.lines[0];
  // Without a build date the age is the file's: just written, so no warning.
  EXPECT_NE(report.lines[1].find("written "), std::string::npos) << report.lines[1];
  EXPECT_EQ(report.lines[1].find("data built"), std::string::npos) << report.lines[1];
  ASSERT_EQ(report.warnings.size(), 3u);
  EXPECT_NE(report.warnings[0].find("old.dat: its data is "), std::string::npos);
  EXPECT_NE(report.warnings[0].find("older than 30 days"), std::string::npos);
  EXPECT_NE(report.warnings[1].find("not the IPv6 City edition (edition 2)"), std::string::npos)
      << report.warnings[1];
  EXPECT_NE(report.warnings[2].find("missing.dat: No such file or directory"), std::string::npos);
}

// Debian's legacy Country pair, as the tests' Country writer makes it.
struct LegacyPair {
  std::string ipv4, ipv6;
};
LegacyPair WriteLegacyPair(const TempDir &dir) {
  const char *info = "GEO-106FREE 20191224 Build 1 Copyright (c) 2019 MaxMind Inc";
  return {
      writer_test::WriteLegacyCountryFile(dir, "GeoIP.dat",
                                          "81.2.69.0,81.2.69.255,GB\n8.8.8.0,8.8.8.255,US\n",
                                          Family::kIpv4, info),
      writer_test::WriteLegacyCountryFile(dir, "GeoIPv6.dat",
                                          "::ffff:81.2.69.0,::ffff:81.2.69.255,GB\n"
                                          "2001:218::,2001:218:ffff:ffff:ffff:ffff:ffff:ffff,JP\n",
                                          Family::kIpv6, info)};
}

// Which files exist decides the input: the City file, else the Country file, else the
// legacy pair; none is no failure, half of the pair is.
TEST(RefreshTest, ChoosesTheBestInputPresent) {
  const TempDir dir;
  const std::string city = MmdbFixture("vendor-ipv6.mmdb");
  const std::string country = MmdbFixture("derived-ipv6.mmdb");
  const LegacyPair legacy = WriteLegacyPair(dir);
  const std::string none = dir.File("none");
  using geoip_city_writer::RefreshOutcome;
  struct Case {
    const char *what;
    std::string city, country, legacy4, legacy6;
    RefreshOutcome outcome;
    std::string input;           // the input the refresh names ("" for none)
    const char *info_or_note;    // the start of the info text, or a part of the note
    const char *address, *code;  // an IPv4 address the input holds, and its country
  };
  // clang-format off
  const Case cases[] = {
      {"all", city, country, legacy.ipv4, legacy.ipv6, RefreshOutcome::kWritten, city, "geoip-city-writer-test built ", "81.2.69.142", "GB"},
      {"no City file", none, country, legacy.ipv4, legacy.ipv6, RefreshOutcome::kWritten, country, "geoip-city-writer-test built ", "9.9.9.9", "CH"},
      {"only the legacy pair", none, none, legacy.ipv4, legacy.ipv6, RefreshOutcome::kWritten, legacy.ipv4 + " and " + legacy.ipv6, "GeoIP-Legacy-Country built 2019-12-24 by geoip-city-refresh ", "81.2.69.142", "GB"},
      {"nothing", none, none, none, none + "6", RefreshOutcome::kNoInput, "", "no input: none of ", "", ""},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir out;
    auto settings = SettingsIn(out, c.city, c.country);
    settings.legacy_ipv4_input = c.legacy4;
    settings.legacy_ipv6_input = c.legacy6;
    const auto result = geoip_city_writer::RefreshDatabases(settings);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.input, c.input);
    if (c.outcome == RefreshOutcome::kWritten) {
      EXPECT_EQ(result.info.rfind(c.info_or_note, 0), 0u) << result.info;
      EXPECT_EQ(CountryIn(settings.ipv4_output, c.address), c.code);
      EXPECT_EQ(CountryIn(settings.ipv6_output, std::string("::ffff:") + c.address), c.code);
    } else {
      EXPECT_NE(result.note.find(c.info_or_note), std::string::npos) << result.note;
      EXPECT_EQ(out.EntryCount(), 0u);
    }
  }
  // Half of the pair: the other half was lost, which is something to repair.
  const TempDir out;
  auto settings = SettingsIn(out, none, none);
  settings.legacy_ipv4_input = legacy.ipv4;
  settings.legacy_ipv6_input = none;
  try {
    geoip_city_writer::RefreshDatabases(settings);
    ADD_FAILURE() << "refreshed";
  } catch (const ConversionError &error) {
    EXPECT_NE(std::string(error.what()).find(none + ": missing, while " + legacy.ipv4),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(out.EntryCount(), 0u);
}

// The legacy data writes the databases where there are none and replaces its own, but
// never an administrator's or those written from a MaxMind DB file (newer data).
TEST(RefreshTest, LegacyDataReplacesOnlyDatabasesWrittenFromIt) {
  const TempDir dir;
  const LegacyPair legacy = WriteLegacyPair(dir);
  using geoip_city_writer::RefreshOutcome;
  struct Case {
    const char *what;
    std::string current;  // "": none; "mmdb": a refresh from a MaxMind DB; "legacy"; a CSV
    RefreshOutcome outcome;
  };
  const Case cases[] = {
      {"no databases", "", RefreshOutcome::kWritten},
      {"written from the legacy data", "legacy", RefreshOutcome::kWritten},
      {"written from a MaxMind DB file", "mmdb", RefreshOutcome::kKept},
      {"an administrator's", "1.0.0.0,1.0.0.255,AU\n", RefreshOutcome::kKept},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir out;
    auto settings = SettingsIn(out, dir.File("none"), dir.File("none"));
    settings.legacy_ipv4_input = legacy.ipv4;
    settings.legacy_ipv6_input = legacy.ipv6;
    if (c.current == "legacy") {
      geoip_city_writer::RefreshDatabases(settings);
    } else if (c.current == "mmdb") {
      auto from_mmdb = settings;
      from_mmdb.city_input = MmdbFixture("vendor-ipv6.mmdb");
      geoip_city_writer::RefreshDatabases(from_mmdb);
    } else if (!c.current.empty()) {
      writer_test::WriteDatabase(out, c.current, Family::kIpv4);
      geoip_city_writer::ConversionOptions options;
      options.family = Family::kIpv4;
      geoip_city_writer::ConvertFiles({out.File("input.csv")}, settings.ipv4_output, options);
      options.family = Family::kIpv6;
      geoip_city_writer::ConvertFiles({out.File("input.csv")}, settings.ipv6_output, options);
    }
    const std::string old_ipv4 =
        c.current.empty() ? "" : writer_test::ReadFile(settings.ipv4_output);
    const std::string old_ipv6 =
        c.current.empty() ? "" : writer_test::ReadFile(settings.ipv6_output);
    const auto result = geoip_city_writer::RefreshDatabases(settings);
    EXPECT_EQ(result.outcome, c.outcome) << result.note;
    if (c.outcome == RefreshOutcome::kKept) {
      EXPECT_NE(result.note.find("replaces only databases written from it"), std::string::npos)
          << result.note;
      EXPECT_EQ(writer_test::ReadFile(settings.ipv4_output), old_ipv4);
      EXPECT_EQ(writer_test::ReadFile(settings.ipv6_output), old_ipv6);
    } else {
      EXPECT_EQ(CountryIn(settings.ipv4_output, "8.8.8.8"), "US");
      EXPECT_EQ(CountryIn(settings.ipv6_output, "2001:218::1"), "JP");
    }
  }
}

// The size floor guards against a truncated download of the same source: the first
// MaxMind DB file after Debian's data replaces it whatever its size.
TEST(RefreshTest, AMaxMindDbFileReplacesLegacyDataWhateverItsSize) {
  const TempDir dir;
  const TempDir out;
  // Legacy data of many ranges: databases far larger than the fixture's.
  std::string ranges4, ranges6;
  for (int i = 0; i < 200; ++i) {
    const std::string block = "1.0." + std::to_string(i) + ".";
    ranges4 += block + "0," + block + "127," + (i % 2 == 0 ? "DE\n" : "FR\n");
    ranges6 += "::ffff:" + block + "0,::ffff:" + block + "127," + (i % 2 == 0 ? "DE\n" : "FR\n");
  }
  auto settings = SettingsIn(out, dir.File("none"), dir.File("none"));
  settings.legacy_ipv4_input =
      writer_test::WriteLegacyCountryFile(dir, "GeoIP.dat", ranges4, Family::kIpv4, "");
  settings.legacy_ipv6_input =
      writer_test::WriteLegacyCountryFile(dir, "GeoIPv6.dat", ranges6, Family::kIpv6, "");
  geoip_city_writer::RefreshDatabases(settings);
  settings.city_input = MmdbFixture("vendor-ipv6.mmdb");
  const auto result = geoip_city_writer::RefreshDatabases(settings);
  EXPECT_EQ(result.input, settings.city_input);
  EXPECT_LT(result.ipv4_bytes, writer_test::ReadFile(dir.File("GeoIP.dat")).size() / 2);
  EXPECT_EQ(CountryIn(settings.ipv4_output, "81.2.69.142"), "GB");
  // From then on the floor holds again: the same input is no truncated one, a crafted
  // smaller one would be refused as before.
  EXPECT_EQ(geoip_city_writer::RefreshDatabases(settings).outcome,
            geoip_city_writer::RefreshOutcome::kWritten);
}

// The record names the databases the refresh wrote, as they are on disk; a file put in
// their place afterwards is not one of them, and the next refresh records its own again.
TEST(RefreshTest, RecordsTheDatabasesItWrote) {
  const TempDir dir;
  const TempDir out;
  auto settings = SettingsIn(out, MmdbFixture("vendor-ipv6.mmdb"), "");
  settings.record_path = dir.File("state/geoip-city-refresh.written");
  settings.min_size_ratio = 0;
  geoip_city_writer::RefreshDatabases(settings);
  auto entries = geoip_city_writer::ReadRefreshRecord(settings.record_path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], *geoip_city_writer::CurrentFile(settings.ipv4_output));
  EXPECT_EQ(entries[1], *geoip_city_writer::CurrentFile(settings.ipv6_output));
  // An administrator's file renamed over the IPv6 database.
  const std::string own = writer_test::WriteDatabase(dir, "1.0.0.0,1.0.0.255,AU\n", Family::kIpv6);
  ASSERT_EQ(std::rename(own.c_str(), settings.ipv6_output.c_str()), 0);
  EXPECT_TRUE(geoip_city_writer::IsRecordedFile(settings.ipv4_output, entries));
  EXPECT_FALSE(geoip_city_writer::IsRecordedFile(settings.ipv6_output, entries));
  // A refresh that writes both records both anew.
  geoip_city_writer::RefreshDatabases(settings);
  entries = geoip_city_writer::ReadRefreshRecord(settings.record_path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(geoip_city_writer::IsRecordedFile(settings.ipv6_output, entries));
  // Without a record path nothing is recorded; a record that cannot be written is a warning.
  settings.record_path = out.File("GeoLiteCity.dat") + "/record";
  const auto result = geoip_city_writer::RefreshDatabases(settings);
  ASSERT_FALSE(result.warnings.empty());
  EXPECT_NE(result.warnings.back().find("a purge of the package will not remove them"),
            std::string::npos)
      << result.warnings.back();
}

TEST(RefreshProgramTest, ExitStatusesOfRefreshAndStatus) {
  const TempDir dir;
  const std::string program = std::string(GEOIP_CITY_REFRESH_PATH) + " ";
  const std::string out = " -d " + dir.Path();
  struct Case {
    std::string arguments;
    int status;
    const char *output;
  };
  const Case cases[] = {
      {"status" + out, 1, "GeoLiteCity.dat: No such file or directory"},
      {"refresh -c " + MmdbFixture("vendor-ipv6.mmdb") + out, 0, "geoip-city-refresh: wrote "},
      {"status" + out, 0, "GeoLiteCityv6.dat: written "},
      {"status --max-age=x" + out, 2, "--max-age takes a whole number"},
      {"refresh -c " + dir.File("none.mmdb") + " -C " + dir.File("none2.mmdb") + " -l " +
           dir.File("none.dat") + " -L " + dir.File("none6.dat") + out,
       0, "geoip-city-refresh: no input: none of "},
      {"refresh -c " + dir.File("none.mmdb") + " -C " + dir.File("none2.mmdb") + " -l " +
           MmdbFixture("vendor-ipv6.mmdb") + " -L " + MmdbFixture("vendor-ipv6.mmdb") + out,
       1, "not refreshed"},
      {"", 2, "no command given"},
      {"prune" + out, 2, "unknown command 'prune'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = writer_test::RunCommand(program + c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  }
}

}  // namespace
