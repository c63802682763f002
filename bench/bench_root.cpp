#include "bench_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "history_format/paths.h"

namespace bench {
namespace fs = std::filesystem;

const char *MediumName(Medium medium) { return medium == Medium::kDisk ? "disk" : "tmpfs"; }

RootPaths PathsUnder(const std::string &root) {
  return RootPaths{root, root + abnormal_login::kDataDirectoryUnderRoot,
                   root + abnormal_login::kDatabaseUnderRoot,
                   root + abnormal_login::kGeoIpV4UnderRoot,
                   root + abnormal_login::kGeoIpV6UnderRoot};
}

TemporaryRoot::TemporaryRoot(Medium medium, const std::string &link_path,
                             const std::string &geoip_v4, const std::string &geoip_v6)
    : link_path_(link_path), paths_(PathsUnder(link_path)) {
  const char *variable =
      medium == Medium::kDisk ? "ABNORMAL_LOGIN_BENCH_DISK" : "ABNORMAL_LOGIN_BENCH_TMPFS";
  const char *given = std::getenv(variable);
  const std::string parent = given != nullptr && *given != '\0'
                                 ? given
                                 : (medium == Medium::kDisk ? "/var/tmp" : "/dev/shm");
  std::string pattern = parent + "/abnormal-login-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot make a directory under " + parent + " (set " + variable + ")");
  }
  directory_ = buffer.data();
  // Whatever an interrupted run left at the link's place goes first (a link is removed
  // as a link, never followed).
  std::error_code ignored;
  fs::remove_all(link_path_, ignored);
  fs::create_directories(fs::path(link_path_).parent_path());
  fs::create_directory_symlink(directory_, link_path_);
  fs::create_directories(fs::path(paths_.geoip_v4).parent_path());
  fs::copy_file(geoip_v4, paths_.geoip_v4);
  fs::copy_file(geoip_v6, paths_.geoip_v6);
}

TemporaryRoot::~TemporaryRoot() {
  std::error_code ignored;
  fs::remove(link_path_, ignored);
  fs::remove_all(directory_, ignored);
}

std::string FileSystemOf(const std::string &directory) {
  std::error_code ignored;
  const std::string real = fs::canonical(directory, ignored).string();
  std::ifstream mounts("/proc/self/mounts");
  std::string line, best_type = "?";
  size_t best_length = 0;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    fields >> device >> point >> type;
    const bool inside = real == point || point == "/" ||
                        (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
    if (inside && point.size() >= best_length) {
      best_length = point.size();
      best_type = type;
    }
  }
  return best_type;
}

}  // namespace bench
