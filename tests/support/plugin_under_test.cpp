#include "plugin_under_test.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testing_ground {

AnalyzeFunction LoadedAnalyze() {
  static const AnalyzeFunction analyze = [] {
    void *library = dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", TEST_PLUGIN_PATH, dlerror());
      std::abort();
    }
    void *symbol = dlsym(library, "Analyze");
    if (symbol == nullptr) {
      std::fprintf(stderr, "no Analyze in %s\n", TEST_PLUGIN_PATH);
      std::abort();
    }
    return reinterpret_cast<AnalyzeFunction>(symbol);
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
  Json::Value event(Json::objectValue);
  event["UNIXTIME"] = fields.unixtime;
  Json::Value &args = event["ARGS"];
  args["USER"] = fields.user;
  args["UID"] = fields.uid;
  args["IP"] = fields.ip;
  if (!fields.token.empty()) args["TOKEN"] = fields.token;
  if (!fields.user_agent.empty()) args["USERAGENT"] = fields.user_agent;
  if (!fields.protocol.empty()) args["PROTOCOL"] = fields.protocol;
  if (!fields.is_relaypath.empty()) args["ISRELAYPATH"] = fields.is_relaypath;
  return event;
}

}  // namespace testing_ground
