// read-settings FILE
//   prints the settings that FILE (/etc/default/abnormal-login or
//   /etc/default/abnormal-login-watch) sets as sh assignments, NAME='value', one a line,
//   for the packages' scripts to `eval`; a setting the file does not set is not printed.
// read-settings FILE -- PROGRAM [ARGUMENT...]
//   runs PROGRAM (an absolute path) with the settings that FILE sets in its environment
//   and those it does not set removed from it (what a unit runs).
// FILE is read as settings_file.h says and never run; a file that has a line of another
// form is refused whole, each such line named on standard error ("FILE:LINE: NAME: why"),
// so that every reader of the settings reads the same or refuses the same.
// Exit status: 0 read (or PROGRAM's own); 1 refused; 2 usage error; 127 PROGRAM could not
// be run.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings_file.h"

int main(int argc, char **argv) {
  const char *program = "read-settings";
  const bool run = argc >= 4 && std::strcmp(argv[2], "--") == 0 && argv[3][0] == '/';
  if (!(argc == 2 || run) || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: %s FILE [-- PROGRAM [ARGUMENT...]]\n", program);
    return 2;
  }
  const read_settings::SettingsFile file = read_settings::ReadSettingsFile(argv[1]);
  if (!file.problems.empty()) {
    for (const std::string &problem : file.problems) {
      std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    }
    std::fprintf(stderr, "%s: %s is refused: each setting a line, NAME=value or NAME='value'\n",
                 program, argv[1]);
    return 1;
  }
  if (!run) {
    std::string text;
    for (const auto &[name, value] : file.values) {
      text += name + "=" + read_settings::ShellQuoted(value) + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const std::string &name : file.known) unsetenv(name.c_str());
  for (const auto &[name, value] : file.values) setenv(name.c_str(), value.c_str(), 1);
  execv(argv[3], argv + 3);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", program, argv[3], std::strerror(errno));
  return 127;
}
