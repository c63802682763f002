#include "plugin_location.h"

#include <unistd.h>

#include <vector>

#ifndef LOGIN_REPLAY_INSTALLED_PLUGIN_DIR
#error "LOGIN_REPLAY_INSTALLED_PLUGIN_DIR must name the plugin's directory relative to the program's"
#endif

namespace login_replay {

std::vector<std::string> DefaultPluginCandidates(const std::string &program_dir) {
  const std::string file = "abnormal_login.so";
  return {
      program_dir + "/" + file,
      program_dir + "/" + LOGIN_REPLAY_INSTALLED_PLUGIN_DIR + "/" + file,
  };
}

std::optional<std::string> ProgramDirectory() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(length));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

}  // namespace login_replay
