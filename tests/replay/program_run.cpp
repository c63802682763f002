#include "program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace replay_test {
namespace {}  // namespace

std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteWhole(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::string &input, const std::string &scratch_dir,
                      const std::string &output_path) {
  const std::string in_path = scratch_dir + "/run.stdin";
  const std::string out_path = output_path.empty() ? scratch_dir + "/run.stdout" : output_path;
  const std::string err_path = scratch_dir + "/run.stderr";
  WriteWhole(in_path, input);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = output_path.empty() ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                        : open(out_path.c_str(), O_WRONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  ProgramRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (output_path.empty()) run.out = ReadWhole(out_path);
  run.err = ReadWhole(err_path);
  return run;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Json::Value ParseJson(const std::string &text) {
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  Json::CharReaderBuilder builder;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text << ": " << errors;
  return value;
}

}  // namespace replay_test
