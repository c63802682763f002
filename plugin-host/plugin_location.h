// Where a host program (login-replay, login-watch) looks for the plugin when it is not
// named on the command line: beside the program in the build tree, or where the package
// installs it relative to the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plugin_host {

// The candidate paths, in search order, for a program whose executable lies in
// `program_dir`: the build layout first (<dir>/abnormal_login.so), then the installed
// layout (<dir>/<installed_dir>/abnormal_login.so, `installed_dir` being the plugin's
// directory relative to the program's, fixed when the program is built). The paths are
// lexically normalised ("bin/../lib" becomes "lib").
std::vector<std::string> DefaultPluginCandidates(const std::string &program_dir,
                                                 const std::string &installed_dir);

// The directory holding the running executable (from /proc/self/exe), or nothing when
// it cannot be determined.
std::optional<std::string> ProgramDirectory();

// The plugin path `named` on the command line, or else the first default candidate that
// exists; nothing when none does, after saying so on standard error as
// "PROGRAM: no plugin found; looked for:" with the candidates and the hint to --plugin.
std::optional<std::string> LocatePlugin(const std::string &named, const std::string &installed_dir,
                                        const std::string &program);

}  // namespace plugin_host
