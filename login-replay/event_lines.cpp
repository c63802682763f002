#include "event_lines.h"

#include <system_error>

namespace login_replay {
namespace {

constexpr char kProgram[] = "login-replay";

}  // namespace

InputFileLines::InputFileLines(const std::vector<Input> &inputs, Diagnostics &diagnostics,
                               const volatile std::sig_atomic_t &stop)
    : inputs_(inputs), diagnostics_(diagnostics), stop_(stop), total_(TotalInputSize(inputs)) {}

bool InputFileLines::OpenNext() {
  while (next_ < inputs_.size()) {
    const Input &input = inputs_[next_++];
    try {
      current_ = std::make_unique<InputFile>(input);
    } catch (const std::system_error &error) {
      ++unreadable_;
      diagnostics_.Message(std::string(kProgram) + ": cannot open " + error.what());
      continue;
    }
    shown_names_.push_back(current_->DisplayName());
    line_ = 0;
    return true;
  }
  return false;
}

void InputFileLines::CloseCurrent() {
  bytes_before_ += current_->BytesRead();
  current_.reset();
}

LineRead InputFileLines::Next(EventLine &line) {
  for (;;) {
    if (current_ == nullptr && !OpenNext()) return LineRead::kEnd;
    try {
      line.has_event = current_->GivesEvents();
      if (line.has_event ? current_->ReadEvent(line.event) : current_->ReadLine(line.text)) {
        if (line.has_event) line.text.clear();
        line.input = &shown_names_.back();
        line.line = ++line_;
        return LineRead::kLine;
      }
    } catch (const std::system_error &error) {
      if (stop_ != 0) return LineRead::kInterrupted;  // a read cut short by the signal
      ++unreadable_;
      diagnostics_.Message(std::string(kProgram) + ": cannot read " + error.what() +
                           " (after line " + std::to_string(line_) + ")");
    }
    CloseCurrent();
  }
}

std::string InputFileLines::Position() const {
  const std::string input = shown_names_.empty() ? std::string() : shown_names_.back();
  return input + ":" + std::to_string(line_);
}

unsigned long long InputFileLines::BytesRead() const {
  return bytes_before_ + (current_ != nullptr ? current_->BytesRead() : 0);
}

}  // namespace login_replay
