/*
 * Chooses where the journal is read from at the start of a run. A saved cursor decides alone, and
 * the --from choice is then ignored; without one the choice picks the oldest or the newest entry.
 * The caller gets true only for a learning run, with the journal then standing at its oldest
 * entry.
 */
#include "start_position.h"

#include <optional>

#include "cursor_file.h"
#include "time_text.h"

namespace login_watch {

bool FindPosition(const CommandLine &command, JournalReader &journal,
                  const std::function<void(const std::string &)> &say) {
  const std::optional<std::string> cursor = LoadCursor(command.state_dir);
  if (!cursor) {
    if (command.from == StartPoint::kLearn || command.from == StartPoint::kOldest) {
      journal.StartAtOldest();
      return command.from == StartPoint::kLearn;
    }
    if (journal.StartAtNewest()) {
      // The start is kept at once: logins while the watcher is stopped before its first
      // entry are then not skipped by another start "now".
      StoreCursor(command.state_dir, journal.Cursor());
    }
    return false;
  }
  const ResumePoint point = journal.Resume(*cursor);
  if (point.found) return false;
  std::string line =
      point.not_a_cursor
          ? "the saved position in " + command.state_dir +
                "/cursor is not a journal cursor; resuming at the journal's oldest entry"
          : "the saved position is no longer in the journal; resuming at its oldest entry";
  if (point.oldest_usec != 0) line += " (" + UtcText(point.oldest_usec) + ")";
  // The times are unsigned, so their order is checked before subtracting: saved at 10:00 and
  // oldest at 12:00 reports a gap of two hours.
  if (point.saved_usec != 0 && point.oldest_usec > point.saved_usec) {
    line += ": the logins of " + SpanText(point.oldest_usec - point.saved_usec) + " after " +
            UtcText(point.saved_usec) + " were not analysed";
  }
  say(line);
  return false;
}

}  // namespace login_watch
