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

// The client's Turn of today waits without a deadline of its own; the deadline is for the
// interface that takes one.
PluginTurns::Held::Held(const PluginTurns &turns,
                        [[maybe_unused]] std::chrono::steady_clock::time_point deadline)
    : turn_(turns.descriptor_) {}

}  // namespace login_history
