// Loads a built abnormal_login.so the way the host does (dlopen, then dlsym "Analyze")
// and gives tests the paths of its root, so that they can prepare and inspect its files.
#pragma once

#include <json/value.h>

#include <initializer_list>
#include <string>
#include <utility>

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

struct EventFields;

// One field's value, named: what `field::ip = "192.0.2.1"` makes (see EventFields).
struct FieldValue {
  std::string EventFields::*member;
  std::string text;
};
struct FieldName {
  std::string EventFields::*member;
  FieldValue operator=(std::string text) const { return {member, std::move(text)}; }
};

// A login event in the host's format. Empty optional fields are left out. Tests name only
// the fields they care about, the others keep the values below:
//   EventFields{field::ip = "198.51.100.1", field::token = "t1"}
struct EventFields {
  EventFields() = default;
  EventFields(std::initializer_list<FieldValue> values) {
    for (const FieldValue &value : values) this->*value.member = value.text;
  }

  std::string user = "alice";
  std::string uid = "1001";
  std::string unixtime = "1700000000";
  std::string ip = "192.0.2.10";
  std::string token;
  std::string user_agent;
  std::string protocol;
  std::string is_relaypath;
};

// The names of the fields, for EventFields{field::<name> = <text>, ...}.
namespace field {
inline constexpr FieldName user{&EventFields::user};
inline constexpr FieldName uid{&EventFields::uid};
inline constexpr FieldName unixtime{&EventFields::unixtime};
inline constexpr FieldName ip{&EventFields::ip};
inline constexpr FieldName token{&EventFields::token};
inline constexpr FieldName user_agent{&EventFields::user_agent};
inline constexpr FieldName protocol{&EventFields::protocol};
inline constexpr FieldName is_relaypath{&EventFields::is_relaypath};
}  // namespace field
Json::Value MakeEvent(const EventFields &fields);

}  // namespace testing_ground
