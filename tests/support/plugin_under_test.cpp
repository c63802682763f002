#include "plugin_under_test.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "login_event.h"
#include "plugin_library.h"

namespace testing_ground {

AnalyzeFunction LoadedAnalyze() {
  static const AnalyzeFunction analyze = [] {
    try {
      // Kept loaded for the whole run, as a host keeps it: never destroyed.
      static const plugin_host::PluginLibrary *const library =
          new plugin_host::PluginLibrary(TEST_PLUGIN_PATH);
      return library->Analyze();
    } catch (const plugin_host::PluginLoadError &error) {
      std::fprintf(stderr, "%s\n", error.what());
      std::abort();
    }
  }();
  return analyze;
}

const PluginPaths &Paths() {
  static const PluginPaths paths = [] {
    const std::string root = TEST_PLUGIN_ROOT;
    return PluginPaths{root, root + "/var/lib/tallowmere/plugin/abnormal_login/",
                       root + "/var/lib/tallowmere/plugin/abnormal_login/login.sqlite",
                       root + "/usr/share/geoip/GeoLiteCity.dat",
                       root + "/usr/share/geoip/GeoLiteCityv6.dat"};
  }();
  return paths;
}

void RemoveTree(const std::string &path) {
  std::error_code ignored;
  // Directories made read-only by a test must be writable again to be removed.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

void ResetRoot() {
  namespace fs = std::filesystem;
  // The appliance's umask: the directories that tests make themselves (mode 0777 less the
  // umask) are then 0755 like the plugin's own, which the plugin requires of its data
  // directory (not writable by group or others).
  umask(022);
  const PluginPaths &paths = Paths();
  RemoveTree(paths.root + "/var");
  RemoveTree(paths.root + "/usr");
  fs::create_directories(fs::path(paths.geoip_v4).parent_path());
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCity.dat", paths.geoip_v4);
  fs::copy_file(TEST_GEOIP_FIXTURES "/GeoLiteCityv6.dat", paths.geoip_v6);
}

Json::Value MakeEvent(const EventFields &fields) {
  return plugin_host::MakeLoginEvent({fields.user, fields.uid, fields.unixtime, fields.ip,
                                      fields.token, fields.user_agent, fields.protocol,
                                      fields.is_relaypath});
}

}  // namespace testing_ground
