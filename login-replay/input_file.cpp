/*
 * Reads one input, either as lines from a stream or as events from the journal, and works out
 * input sizes for progress. Journal errors are turned into std::system_error, so a caller handles
 * one type of exception for each kind of input. A journal can also be read by lines, its events
 * then being written as compact JSON.
 */
#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "compact_json.h"
#include "journal_events.h"
#include "login_sources.h"

namespace login_replay {

Input FileInput(const std::string &name) {
  if (name == "-") return Input{Input::Kind::kStandardInput, ""};
  return Input{Input::Kind::kFile, name};
}

InputFile::InputFile(const Input &input) {
  switch (input.kind) {
    case Input::Kind::kJournal:
      display_name_ = input.path.empty() ? "journal" : "journal:" + input.path;
      try {
        journal_ = std::make_unique<login_watch::JournalEvents>(
            input.path,
            [](const std::string &text) {
              std::fputs(("login-replay: " + text + "\n").c_str(), stderr);
            },
            "/etc/passwd", input.sources);
      } catch (const login_watch::JournalError &error) {
        throw std::system_error(EIO, std::generic_category(), error.what());
      }
      return;
    case Input::Kind::kStandardInput:
      // Standard input is borrowed: `owned_` is not set here, so the destructor leaves it open.
      stream_ = stdin;
      display_name_ = "<stdin>";
      return;
    case Input::Kind::kFile:
      stream_ = std::fopen(input.path.c_str(), "r");
      if (stream_ == nullptr) throw std::system_error(errno, std::generic_category(), input.path);
      owned_ = true;
      display_name_ = input.path;
      return;
  }
}

InputFile::~InputFile() {
  // getline allocates and grows this buffer with malloc, so it is released with free; one buffer
  // serves every line.
  std::free(buffer_);
  if (owned_) std::fclose(stream_);
}

bool InputFile::ReadEvent(Json::Value &event) {
  if (!journal_) {
    throw std::system_error(EINVAL, std::generic_category(), display_name_ + " gives lines");
  }
  try {
    const bool more = journal_->NextEvent(event);
    // Taken over as the journal's running total, not added up as the line lengths are.
    bytes_read_ = journal_->BytesRead();
    return more;
  } catch (const login_watch::JournalError &error) {
    throw std::system_error(EIO, std::generic_category(), display_name_ + ": " + error.what());
  }
}

bool InputFile::ReadLine(std::string &line) {
  if (journal_) {  // the event's text, for a reader of lines
    Json::Value event;
    if (!ReadEvent(event)) return false;
    line = compact_json::CompactJson(event);
    return true;
  }
  // Cleared so that an older errno is not reported for this read; if the read fails without
  // setting it, EIO stands in.
  errno = 0;
  const ssize_t length = getline(&buffer_, &capacity_, stream_);
  if (length < 0) {
    if (std::ferror(stream_)) {
      const int error = errno != 0 ? errno : EIO;
      // Clears the stream's error mark, so a later read that merely reaches the end is not taken
      // for a failure.
      std::clearerr(stream_);
      throw std::system_error(error, std::generic_category(), display_name_);
    }
    return false;
  }
  // The count includes the newline, the line does not: "abc\n" adds 4 bytes and gives "abc". A
  // last line without a newline is kept whole.
  bytes_read_ += static_cast<unsigned long long>(length);
  size_t size = static_cast<size_t>(length);
  if (size > 0 && buffer_[size - 1] == '\n') --size;
  line.assign(buffer_, size);
  return true;
}

std::optional<unsigned long long> InputSize(const Input &input) {
  if (input.kind == Input::Kind::kJournal) return std::nullopt;
  struct stat info {};
  const int status =
      input.kind == Input::Kind::kStandardInput ? fstat(0, &info) : stat(input.path.c_str(), &info);
  // Only a regular file has a size known beforehand; a pipe, a terminal or a failed stat gives
  // none.
  if (status != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<unsigned long long>(info.st_size);
}

std::optional<unsigned long long> TotalInputSize(const std::vector<Input> &inputs) {
  unsigned long long total = 0;
  for (const Input &input : inputs) {
    const auto size = InputSize(input);
    // One unknown size makes the total unknown: files of 100 and 50 bytes give 150, but adding a
    // pipe gives nullopt.
    if (!size) return std::nullopt;
    total += *size;
  }
  return total;
}

}  // namespace login_replay
