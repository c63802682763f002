#include "conversion_error.h"

#include <utility>

namespace geoip_city_writer {

namespace {
std::string JoinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const auto &line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}
}  // namespace

ConversionError::ConversionError(std::vector<std::string> messages)
    : std::runtime_error(JoinLines(messages)), messages_(std::move(messages)) {}

ConversionError::ConversionError(const std::string &message)
    : std::runtime_error(message), messages_{message} {}

void ErrorList::Add(std::string message) {
  ++total_;
  if (kept_.size() < kKept) kept_.push_back(std::move(message));
}

void ErrorList::RaiseIfAny() const {
  if (total_ == 0) return;
  auto messages = kept_;
  if (total_ > kept_.size()) {
    messages.push_back("... and " + std::to_string(total_ - kept_.size()) + " more errors");
  }
  throw ConversionError(std::move(messages));
}

}  // namespace geoip_city_writer
