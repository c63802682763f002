// Loads a built abnormal_login.so the way the host does (dlopen, then dlsym "Analyze")
// and gives tests the paths of its root, so that they can prepare and inspect its files.
#pragma once

#include <json/value.h>

#include <string>

namespace testing_ground {

using AnalyzeFunction = bool (*)(const Json::Value &, Json::Value &);  // as a host calls it

// The plugin library of this test executable, loaded once per process and never
// unloaded (as a host keeps it). Aborts the test run with a message if it cannot load.
AnalyzeFunction LoadedAnalyze();

// The paths the test plugin was built with, under this executable's own root directory.
struct PluginPaths {
  std::string root;
  std::string data_directory;  // with its trailing slash, as the plugin logs it
  std::string database;
  std::string geoip_v4;
  std::string geoip_v6;
};
const PluginPaths &Paths();

// Removes everything under the root and lays the GeoIP fixture databases (generated at
// build time from the CSV files in tests/data) at the plugin's GeoIP paths. The data
// directory does not exist afterwards.
void ResetRoot();

// Removes one file or directory tree; no error when it is missing.
void RemoveTree(const std::string &path);

// A login event in the host's format. Empty optional fields are left out.
struct EventFields {
  std::string user = "alice";
  std::string uid = "1001";
  std::string unixtime = "1700000000";
  std::string ip = "192.0.2.10";
  std::string token;
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;
};
Json::Value MakeEvent(const EventFields &fields);

}  // namespace testing_ground
