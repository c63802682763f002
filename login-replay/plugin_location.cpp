#include "plugin_location.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#ifndef LOGIN_REPLAY_INSTALLED_PLUGIN_DIR
#error \
    "LOGIN_REPLAY_INSTALLED_PLUGIN_DIR must name the plugin's directory relative to the program's"
#endif

namespace login_replay {

std::vector<std::string> DefaultPluginCandidates(const std::string &program_dir) {
  const std::filesystem::path directory(program_dir);
  const char file[] = "abnormal_login.so";
  return {
      (directory / file).lexically_normal().string(),
      (directory / LOGIN_REPLAY_INSTALLED_PLUGIN_DIR / file).lexically_normal().string(),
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
