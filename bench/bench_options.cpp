#include "bench_options.h"

#include <sstream>
#include <utility>

namespace bench {
namespace {

std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

SizesAndMedia TakeSizesAndMedia(int &argc, char **argv, const std::string &sizes_flag,
                                std::vector<uint64_t> default_sizes) {
  SizesAndMedia options;
  options.sizes = std::move(default_sizes);
  const std::string sizes_prefix = "--" + sizes_flag + "=";
  const std::string media_prefix = "--media=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(sizes_prefix, 0) == 0) {
      options.sizes.clear();
      for (const std::string &n : Split(arg.substr(sizes_prefix.size()))) {
        options.sizes.push_back(std::stoull(n));
      }
    } else if (arg.rfind(media_prefix, 0) == 0) {
      options.media.clear();
      for (const std::string &m : Split(arg.substr(media_prefix.size()))) {
        options.media.push_back(m == "tmpfs" ? Medium::kTmpfs : Medium::kDisk);
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

}  // namespace bench
