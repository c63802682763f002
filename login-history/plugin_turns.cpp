#include "plugin_turns.h"

#include <sys/stat.h>
#include <unistd.h>

namespace login_history {

PluginTurns::PluginTurns(const std::string &database_file, uid_t owner) {
  struct stat status {};
  const bool exists = lstat((database_file + "-turns").c_str(), &status) == 0;
  if (!exists && geteuid() != owner) return;
  descriptor_ = kepadb::OpenTurns(database_file);
}

PluginTurns::~PluginTurns() {
  if (descriptor_ >= 0) close(descriptor_);
}

PluginTurns::Held::Held(const PluginTurns &turns, std::chrono::steady_clock::time_point deadline)
    : turn_(turns.descriptor_, deadline) {}

}  // namespace login_history
