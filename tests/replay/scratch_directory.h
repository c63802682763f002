// A directory of its own for one test, removed with everything in it when the owner goes.
#pragma once

#include <string>

namespace replay_test {

class ScratchDirectory {
 public:
  // Creates a new, empty directory under `parent` (which must exist). Raises
  // std::system_error when it cannot be made.
  explicit ScratchDirectory(const std::string &parent);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  const std::string &Path() const { return path_; }
  // Writes `content` to the file `name` inside the directory; gives its path. Raises
  // std::runtime_error when the file cannot be written.
  std::string WriteFile(const std::string &name, const std::string &content) const;

 private:
  std::string path_;
};

}  // namespace replay_test
