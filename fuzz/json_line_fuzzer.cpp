// Arbitrary bytes as lines (split at each newline) through one line parser of login-replay
// and through JsonCpp's reader with the line's settings: any line on which the two differ
// (kind, error text, value, types, offsets) aborts, with the line and the difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_line.h"
#include "json_line_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto reference = login_replay::NewStrictLineReader();
  login_replay::JsonLineParser parser;
  const std::string input(reinterpret_cast<const char *>(data), size);
  std::size_t begin = 0;
  while (begin <= input.size()) {
    std::size_t end = input.find('\n', begin);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(begin, end - begin);
    const std::string difference = login_replay::DifferenceFromJsonCpp(parser, *reference, line);
    if (!difference.empty()) {
      std::fprintf(stderr, "line parser and JsonCpp differ (%s) on: %s\n", difference.c_str(),
                   line.c_str());
      std::abort();
    }
    begin = end + 1;
  }
  return 0;
}
