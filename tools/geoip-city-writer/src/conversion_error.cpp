#include "conversion_error.hpp"

#include <utility>

namespace geoip_city_writer {

namespace {
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}
}  // namespace

ConversionError::ConversionError(std::vector<std::string> messages)
    : std::runtime_error(join_lines(messages)), messages_(std::move(messages)) {}

ConversionError::ConversionError(const std::string& message)
    : std::runtime_error(message), messages_{message} {}

void ErrorList::add(std::string message) {
    ++total_;
    if (kept_.size() < kKept) kept_.push_back(std::move(message));
}

void ErrorList::raise_if_any() const {
    if (total_ == 0) return;
    auto messages = kept_;
    if (total_ > kept_.size()) {
        messages.push_back("... and " + std::to_string(total_ - kept_.size()) + " more errors");
    }
    throw ConversionError(std::move(messages));
}

}  // namespace geoip_city_writer
