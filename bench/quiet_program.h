// Running a program of the project as a child, its standard output thrown away, for the
// benchmarks that time or measure a whole command.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs `argv` (argv[0] the program's path) with standard output to /dev/null and waits for
// it; gives its peak resident memory in kB. Raises std::runtime_error naming `what` when
// it cannot be started or does not exit 0.
long RunQuietly(std::vector<std::string> argv, const std::string &what);

}  // namespace bench
