#include "plugin_location.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <vector>

namespace plugin_host {

std::vector<std::string> DefaultPluginCandidates(const std::string &program_dir,
                                                 const std::string &installed_dir) {
  const std::filesystem::path directory(program_dir);
  const char file[] = "abnormal_login.so";
  return {
      (directory / file).lexically_normal().string(),
      (directory / installed_dir / file).lexically_normal().string(),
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

std::optional<std::string> LocatePlugin(const std::string &named, const std::string &installed_dir,
                                        const std::string &program) {
  if (!named.empty()) return named;
  const auto directory = ProgramDirectory();
  if (!directory) {
    std::cerr << program << ": cannot find the program's own directory; use --plugin=PATH\n";
    return std::nullopt;
  }
  const std::vector<std::string> candidates = DefaultPluginCandidates(*directory, installed_dir);
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  std::cerr << program << ": no plugin found; looked for:\n";
  for (const std::string &candidate : candidates) std::cerr << "  " << candidate << '\n';
  std::cerr << program << ": use --plugin=PATH to name it\n";
  return std::nullopt;
}

}  // namespace plugin_host
