// Everything login-replay writes to standard error: its own messages, the plugin's
// captured log lines (prefixed with the input position being replayed) and the
// progress line, kept from overwriting one another.
#pragma once

#include <cstdio>
#include <string>

namespace login_replay {

class Diagnostics {
 public:
  // Takes the stream to write to (borrowed; standard error in the program) and the
  // name under which the plugin's log lines are shown.
  Diagnostics(std::FILE *stream, std::string plugin_name);

  // The input position whose event is being analysed; empty file name: none.
  void SetPosition(const std::string &file, unsigned long long line);
  void ClearPosition();

  // Writes one message line, after clearing a progress line that is showing.
  void Message(const std::string &text);

  // Writes "FILE:LINE: <plugin>: <level>: <text>" (without the position when none is
  // set) for a line the plugin logged at `level` ("err", "debug", ...).
  void PluginLog(const char *level, const std::string &text);

  // Replaces the progress line with `text` (drawn with a carriage return, no newline).
  void Progress(const std::string &text);
  // Clears a progress line that is showing, so that the next output starts a line.
  void EndProgress();

 private:
  std::FILE *stream_;
  std::string plugin_name_;
  std::string file_;
  unsigned long long line_ = 0;
  bool progress_shown_ = false;
};

}  // namespace login_replay
