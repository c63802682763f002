#include "plugin_library.h"

#include <dlfcn.h>

namespace plugin_host {
namespace {

std::string LastDlError() {
  const char *text = dlerror();
  return text != nullptr ? text : "unknown dynamic loader error";
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string &path, bool keep_loaded) {
  // dlopen searches the library path for a bare file name; a user's "foo.so" means ./foo.so.
  const std::string load_path = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  handle_ = dlopen(load_path.c_str(), RTLD_NOW | RTLD_LOCAL | (keep_loaded ? RTLD_NODELETE : 0));
  if (handle_ == nullptr) {
    throw PluginLoadError("cannot load plugin '" + path + "': " + LastDlError());
  }
  dlerror();
  void *symbol = dlsym(handle_, "Analyze");
  if (symbol == nullptr) {
    const std::string reason = LastDlError();
    dlclose(handle_);
    handle_ = nullptr;
    throw PluginLoadError("plugin '" + path + "' does not export Analyze: " + reason);
  }
  // POSIX guarantees that a function's address survives the round trip through void *.
  analyze_ = reinterpret_cast<AnalyzeFunction>(symbol);
}

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace plugin_host
