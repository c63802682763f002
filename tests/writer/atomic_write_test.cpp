// The output appears complete or not at all: failures leave an existing file untouched
// and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "atomic_file.h"
#include "conversion.h"
#include "conversion_error.h"
#include "writer_test_support.h"

namespace {

using geoip_city_writer::ConversionError;
using writer_test::TempDir;

TEST(AtomicWrite, FailedConversionLeavesTheOldDatabaseAndNoTempFile) {
  struct Case {
    const char *name;
    const char *csv;
  };
  const Case cases[] = {
      {"malformed line", "1.0.0.0,1.0.0.255,AU\nnot a range\n"},
      {"overlap", "1.0.0.0,1.0.0.255,AU\n1.0.0.5,1.0.0.6,CN\n"},
      {"unknown code", "1.0.0.0,1.0.0.255,XK\n"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const auto input = dir.Write("in.csv", c.csv);
    const auto output = dir.Write("GeoLiteCity.dat", "previous database");
    EXPECT_THROW(geoip_city_writer::ConvertFiles({input}, output, {}), ConversionError) << c.name;
    EXPECT_EQ(writer_test::ReadFile(output), "previous database") << c.name;
    EXPECT_EQ(dir.EntryCount(), 2u) << c.name;
  }
}

TEST(AtomicWrite, SuccessReplacesTheOldDatabaseAndLeavesNoTempFile) {
  TempDir dir;
  const auto input = dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  const auto output = dir.Write("GeoLiteCity.dat", "previous database");
  geoip_city_writer::ConvertFiles({input}, output, {});
  EXPECT_EQ(dir.EntryCount(), 2u);
  auto gi = writer_test::OpenDatabase(output);
  EXPECT_EQ(writer_test::RecordCountry(gi.get(), "1.0.0.1"), "AU");
  struct stat info {};
  ASSERT_EQ(stat(output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(AtomicWrite, UncommittedFileIsRemovedAndTargetUntouched) {
  TempDir dir;
  const auto target = dir.Write("out.dat", "old");
  std::string temp;
  {
    geoip_city_writer::AtomicFile file(target);
    temp = file.TempPath();
    const unsigned char bytes[] = {1, 2, 3};
    file.Write(bytes, sizeof bytes);
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(std::filesystem::path(temp).parent_path(),
              std::filesystem::path(target).parent_path());
  }
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(writer_test::ReadFile(target), "old");
}

TEST(AtomicWrite, UnwritableDirectoryIsReportedWithThePath) {
  TempDir dir;
  const auto input = dir.Write("in.csv", "1.0.0.0,1.0.0.255,AU\n");
  const auto output = dir.File("missing-dir/GeoLiteCity.dat");
  try {
    geoip_city_writer::ConvertFiles({input}, output, {});
    FAIL() << "wrote into a missing directory";
  } catch (const ConversionError &error) {
    EXPECT_EQ(std::string(error.what()).rfind(output + ": ", 0), 0u) << error.what();
  }
  EXPECT_EQ(dir.EntryCount(), 1u);
}

}  // namespace
