// The event lines of a backtest, one at a time with the input they came from: the one
// seam between the backtest and where its events are read, so that another kind of
// input (beside named files and standard input) plugs in as another EventLines.
#pragma once

#include <json/value.h>

#include <csignal>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "input_file.h"

namespace login_replay {

// One line of an input, without its newline; or one event of an input that gives events
// (InputFile::GivesEvents: the journal), which counts as a line of its own.
struct EventLine {
  std::string text;  // empty for an event
  // For an event (`has_event`): the event itself, as its JSON text would parse; refilled
  // in place by the next read into the same EventLine.
  bool has_event = false;
  Json::Value event;
  // The input's name as messages show it; owned by the EventLines that gave the line and
  // valid while it lives.
  const std::string *input = nullptr;
  unsigned long long line = 0;  // counted from 1 in its input
};

// "INPUT:LINE", the line's place as messages name it.
inline std::string PositionOf(const EventLine &line) {
  return *line.input + ":" + std::to_string(line.line);
}

// What a read gave.
enum class LineRead {
  kLine,         // `line` holds the next line
  kEnd,          // every input is read
  kInterrupted,  // a signal cut a read short; the line before is the last
};

// A source of event lines. Not thread-safe.
class EventLines {
 public:
  virtual ~EventLines() = default;
  // Fills `line` with the next line of the inputs. An input that cannot be opened or
  // read to its end is said through the Diagnostics and counted, and reading goes on
  // with the next. Raises nothing of its own.
  virtual LineRead Next(EventLine &line) = 0;
  // "INPUT:LINE" of the last line given ("INPUT:0" before an input's first line).
  virtual std::string Position() const = 0;
  // The bytes read so far, and their total when known at the start, for progress.
  virtual unsigned long long BytesRead() const = 0;
  virtual std::optional<unsigned long long> TotalBytes() const = 0;
  // How many inputs could not be opened or read to their end.
  virtual unsigned long long InputsUnreadable() const = 0;
};

// The inputs (files, standard input, the journal), read one after the other: the one
// walker of the inputs, for the replay and the backtest alike.
class InputFileLines : public EventLines {
 public:
  // Borrows `diagnostics` and `stop` (set by a signal handler: a read it interrupts ends
  // the lines with kInterrupted).
  InputFileLines(const std::vector<Input> &inputs, Diagnostics &diagnostics,
                 const volatile std::sig_atomic_t &stop);

  LineRead Next(EventLine &line) override;
  std::string Position() const override;
  unsigned long long BytesRead() const override;
  std::optional<unsigned long long> TotalBytes() const override { return total_; }
  unsigned long long InputsUnreadable() const override { return unreadable_; }

 private:
  // Opens the next input that can be opened; gives false when none is left.
  bool OpenNext();
  void CloseCurrent();

  std::vector<Input> inputs_;
  Diagnostics &diagnostics_;
  const volatile std::sig_atomic_t &stop_;
  std::optional<unsigned long long> total_;
  size_t next_ = 0;
  std::unique_ptr<InputFile> current_;
  std::deque<std::string> shown_names_;  // stable addresses for EventLine::input
  unsigned long long line_ = 0;
  unsigned long long bytes_before_ = 0;
  unsigned long long unreadable_ = 0;
};

}  // namespace login_replay
