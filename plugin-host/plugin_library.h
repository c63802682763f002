// A loaded detection plugin, as a host holds it: the dlopen handle and its `Analyze`
// entry point, found by its plain name.
#pragma once

#include <json/value.h>

#include <stdexcept>
#include <string>

namespace plugin_host {

// The plugin's exported entry point, looked up by its plain name.
using AnalyzeFunction = bool (*)(const Json::Value &event, Json::Value &result);

// Raised when a plugin cannot be used; what() says why, naming the path.
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one dlopen handle (RTLD_NOW | RTLD_LOCAL) and closes it on destruction; neither
// copied nor moved. `Analyze()` stays valid while the object lives.
class PluginLibrary {
 public:
  // Takes the plugin's file path; a path without a slash is taken as relative to the
  // current directory, never searched for in the library path. With `keep_loaded` the
  // library stays mapped after the object goes (RTLD_NODELETE), as it does in a host that
  // runs until the process ends: the process-wide state of the plugin and of the
  // libraries it brought stays theirs to the end. Raises PluginLoadError when dlopen fails
  // (missing file, not a shared object, unresolved dependency) or when the library does
  // not export `Analyze`.
  explicit PluginLibrary(const std::string &path, bool keep_loaded = false);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary &) = delete;
  PluginLibrary &operator=(const PluginLibrary &) = delete;

  AnalyzeFunction Analyze() const { return analyze_; }

 private:
  void *handle_ = nullptr;
  AnalyzeFunction analyze_ = nullptr;
};

}  // namespace plugin_host
