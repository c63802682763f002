// Where login-replay looks for the plugin when --plugin is not given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace login_replay {

// The candidate paths, in search order, for a program whose executable lies in
// `program_dir`: the build layout first (<dir>/abnormal_login.so), then the installed
// layout (<dir>/<relative plugin dir>/abnormal_login.so, the relative directory being
// fixed when the program is built). The paths are lexically normalised ("bin/../lib"
// becomes "lib").
std::vector<std::string> DefaultPluginCandidates(const std::string &program_dir);

// The directory holding the running executable (from /proc/self/exe), or nothing when
// it cannot be determined.
std::optional<std::string> ProgramDirectory();

}  // namespace login_replay
