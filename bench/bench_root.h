// Temporary plugin roots for the benchmarks. A plugin build has its root compiled in; the
// benchmark builds point theirs at <build>/bench/roots/<medium>, and at run time that path
// becomes a symbolic link to a fresh directory on the medium under test: the real disk
// (/var/tmp by default) or tmpfs (/dev/shm by default). The floor uses the very same
// paths, so both resolve the same link. One run at a time per build tree: two runs would
// point the same link at their own directories.
#pragma once

#include <string>

namespace bench {

enum class Medium { kDisk, kTmpfs };
inline constexpr Medium kAllMedia[] = {Medium::kDisk, Medium::kTmpfs};

const char *MediumName(Medium medium);

// The plugin's fixed paths under one root, as the plugin builds them.
struct RootPaths {
  std::string root;
  std::string data_directory;  // with its trailing slash, as the plugin passes it
  std::string database;
  std::string geoip_v4;
  std::string geoip_v6;
};
RootPaths PathsUnder(const std::string &root);

// Owns one temporary root: makes a fresh directory on the medium (its parent taken from
// $ABNORMAL_LOGIN_BENCH_DISK or $ABNORMAL_LOGIN_BENCH_TMPFS when set), points `link_path`
// at it, and lays the GeoIP databases at the plugin's GeoIP paths. The destructor removes
// the directory and the link. Throws std::runtime_error when a step fails.
class TemporaryRoot {
 public:
  TemporaryRoot(Medium medium, const std::string &link_path, const std::string &geoip_v4,
                const std::string &geoip_v6);
  ~TemporaryRoot();
  TemporaryRoot(const TemporaryRoot &) = delete;
  TemporaryRoot &operator=(const TemporaryRoot &) = delete;

  const RootPaths &paths() const { return paths_; }
  const std::string &directory() const { return directory_; }  // where the link points

 private:
  std::string link_path_;
  std::string directory_;
  RootPaths paths_;
};

// The file system type of a directory, e.g. "ext4" or "tmpfs" (from /proc/self/mounts).
std::string FileSystemOf(const std::string &directory);

}  // namespace bench
