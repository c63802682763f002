// One input of login-replay: a named file or standard input, read line by line, or the
// journal, read login event by login event.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace login_watch {
class JournalEvents;
}

namespace login_replay {

// Owns an open input stream (standard input is borrowed, never closed) and the line
// buffer that getline(3) fills; neither copied nor moved.
class InputFile {
 public:
  // Takes a file name, "-" for standard input, or a journal's input name
  // (login_watch::JournalInputName: its logins as event lines). Raises std::system_error
  // (with the errno of fopen, EIO for the journal) when the input cannot be opened.
  explicit InputFile(const std::string &name);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The name to show in messages: the file name, or "<stdin>".
  const std::string &DisplayName() const { return display_name_; }

  // Whether the input gives events rather than lines: the journal, whose logins are
  // events already, with no JSON text between.
  bool GivesEvents() const { return journal_ != nullptr; }

  // Reads the next line, without its trailing newline, into `line` (of an input that
  // gives events: the event's compact JSON text); gives false at the end of the input.
  // Raises std::system_error when reading fails (a directory, an I/O error).
  // `BytesRead()` counts every byte consumed, newlines included (for the journal: the
  // bytes of the entries' texts).
  bool ReadLine(std::string &line);
  // Writes the next event of an input that gives events into `event`, refilling the tree
  // it holds; gives false at the end. Raises std::system_error: EIO when the journal
  // cannot be read or an account cannot be looked up, EINVAL for an input of lines.
  bool ReadEvent(Json::Value &event);
  unsigned long long BytesRead() const { return bytes_read_; }

 private:
  std::FILE *stream_ = nullptr;
  bool owned_ = false;
  std::string display_name_;
  char *buffer_ = nullptr;
  size_t capacity_ = 0;
  unsigned long long bytes_read_ = 0;
  std::unique_ptr<login_watch::JournalEvents> journal_;
};

// The size in bytes of the input `name` ("-" is standard input) when it is a regular
// file, or nothing when it is not (a pipe, a terminal) or cannot be examined.
std::optional<unsigned long long> InputSize(const std::string &name);

// The sum of InputSize of every input, or nothing when one of them has none.
std::optional<unsigned long long> TotalInputSize(const std::vector<std::string> &inputs);

}  // namespace login_replay
