// The one error type of the writer's library: the input cannot be turned into a database,
// or the database cannot be written. Carries every message found (each a complete line such
// as "ranges.csv:12: range is reversed ..."), so a caller can show them all at once.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace geoip_city_writer {

class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(std::vector<std::string> messages);
  explicit ConversionError(const std::string &message);

  const std::vector<std::string> &Messages() const noexcept { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// Collects error messages while a whole input is checked, keeping the first `kKept` and
// counting the rest, so a badly broken input neither floods the terminal nor memory.
class ErrorList {
 public:
  static constexpr std::size_t kKept = 50;

  void Add(std::string message);
  bool Empty() const noexcept { return total_ == 0; }

  // Raises ConversionError holding the kept messages (plus a line telling how many were
  // left out) when any error was added; does nothing otherwise.
  void RaiseIfAny() const;

 private:
  std::vector<std::string> kept_;
  std::size_t total_ = 0;
};

}  // namespace geoip_city_writer
