// The inputs of login-replay, as typed records: a named file or standard input, read line
// by line, or the journal, read login event by login event; and the reader of one.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login_sources.h"

namespace login_watch {
class JournalEvents;
}

namespace login_replay {

// One input as the command line names it.
struct Input {
  enum class Kind {
    kFile,           // `path`: a file of JSON lines
    kStandardInput,  // JSON lines on standard input ("-" on the command line)
    kJournal,        // the logins of the systemd journal (--journal): of the journal
                     // files in the directory `path`, or of the system's when it is empty
  };
  Kind kind = Kind::kStandardInput;
  std::string path;
  // kJournal: whose logins count and how they are recognised (--sources, --ssh-unit,
  // --smb-unit, --ssh-token), as login-watch's options of those names set them.
  login_watch::SourceSettings sources = {};
};

// The input that a command line's FILE names: standard input for "-", else the file.
Input FileInput(const std::string &name);

// Owns an open input stream (standard input is borrowed, never closed) and the line
// buffer that getline(3) fills; neither copied nor moved.
class InputFile {
 public:
  // Opens `input` (the journal: its logins as events). Raises std::system_error (with the
  // errno of fopen, EIO for the journal) when the input cannot be opened.
  explicit InputFile(const Input &input);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The name to show in messages: the file name, "<stdin>", "journal" or "journal:DIR".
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

// The size in bytes of `input` when it is a regular file (standard input included), or
// nothing when it is not (a pipe, a terminal, the journal) or cannot be examined.
std::optional<unsigned long long> InputSize(const Input &input);

// The sum of InputSize of every input, or nothing when one of them has none.
std::optional<unsigned long long> TotalInputSize(const std::vector<Input> &inputs);

}  // namespace login_replay
