#include "diagnostics.h"

#include <utility>

namespace login_replay {

Diagnostics::Diagnostics(std::FILE *stream, std::string plugin_name)
    : stream_(stream), plugin_name_(std::move(plugin_name)) {}

void Diagnostics::SetPosition(const std::string &file, unsigned long long line) {
  file_ = file;
  line_ = line;
}

void Diagnostics::ClearPosition() {
  file_.clear();
  line_ = 0;
}

void Diagnostics::Message(const std::string &text) {
  EndProgress();
  std::fputs(text.c_str(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void Diagnostics::PluginLog(const char *level, const std::string &text) {
  std::string line;
  if (!file_.empty()) line = file_ + ":" + std::to_string(line_) + ": ";
  line += plugin_name_ + ": " + level + ": " + text;
  Message(line);
}

void Diagnostics::Progress(const std::string &text) {
  // "\033[K" erases what a longer earlier line left to the right.
  std::fprintf(stream_, "\r%s\033[K", text.c_str());
  std::fflush(stream_);
  progress_shown_ = true;
}

void Diagnostics::EndProgress() {
  if (!progress_shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  progress_shown_ = false;
}

}  // namespace login_replay
