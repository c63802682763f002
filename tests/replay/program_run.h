// Running a program as a child process and collecting what it did.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace replay_test {

// What one run gave.
struct ProgramRun {
  int exit_status = -1;  // the exit status; -1 when the program did not exit normally
  int signal = 0;        // the signal that ended it, when one did
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

// Runs `program` with `arguments` (argv[1]...), standard input read from `input`, and
// standard output and error captured through files in `scratch_dir`; or standard output
// written to `output_path` instead when one is given (then `out` stays empty). Waits for
// it to end. Raises std::system_error when the process cannot be started.
ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::string &input, const std::string &scratch_dir,
                      const std::string &output_path = "");

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadWhole(const std::string &path);
// Replaces the file at `path` with `content`.
void WriteWhole(const std::string &path, const std::string &content);

// The lines of `text`, without their newlines; a last line without one counts too.
std::vector<std::string> Lines(const std::string &text);

// The JSON value that `text` holds (a program's line of output); fails the test when it
// holds none.
Json::Value ParseJson(const std::string &text);

}  // namespace replay_test
