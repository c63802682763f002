// The journal, read through libsystemd's sd-journal: the entries that can be logins of
// the enabled daemons, in order, from a saved position or a chosen start.
#pragma once

#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "journal_entry.h"
#include "login_sources.h"

namespace login_watch {

// Raised when the journal cannot be opened or read; what() says why.
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a reader stands after Resume(): at the saved entry, or at the oldest entry
// because the saved one is no longer in the journal.
struct ResumePoint {
  bool found = true;          // the saved entry is still in the journal
  bool not_a_cursor = false;  // the saved text is no journal cursor at all (garbage)
  uint64_t saved_usec = 0;    // the saved entry's time, from its cursor (0: unknown)
  uint64_t oldest_usec = 0;   // the oldest entry the journal holds now (0: none)
};

// Owns one sd_journal handle (closed on destruction); neither copied nor moved; used
// from one thread.
class JournalReader {
 public:
  // Opens the journal files of `directory`, or the local system's journal when it is
  // empty, and keeps to the entries that can be logins of the chosen sources of
  // `settings`: those of each daemon's unit sent by its trusted uid, and those that claim
  // the daemon's syslog identifiers ("sshd", "smbd", ...), whose logins are forgeries to
  // be counted. The entries' trusted fields are checked again on each entry (JudgeEntry).
  // Raises JournalError when the journal cannot be opened, or when the system journal has
  // no file this user may read.
  JournalReader(const std::string &directory, const SourceSettings &settings);
  ~JournalReader();
  JournalReader(const JournalReader &) = delete;
  JournalReader &operator=(const JournalReader &) = delete;

  // Positions before the oldest entry (Next() gives it), or after the newest (Next()
  // gives only entries written from now on). StartAtNewest gives whether it stands on an
  // entry (the newest that matches), whose Cursor() then marks the start; false when no
  // entry matches yet.
  void StartAtOldest();
  bool StartAtNewest();
  // Positions after the entry of `cursor`; when the journal no longer holds it
  // (vacuumed, rotated away, or the cursor is not one: not_a_cursor), before the oldest
  // entry. Gives which it was. Raises JournalError.
  ResumePoint Resume(const std::string &cursor);

  // The next entry, or nothing at the end of the journal, where the reader stays on the
  // entry it gave last. Raises JournalError.
  std::optional<JournalEntry> Next();
  // The same, written into `entry` (whose strings' room is reused); false at the end, with
  // `entry` as it was.
  bool Next(JournalEntry &entry);
  // The cursor of the entry that Next() gave last. Raises JournalError.
  std::string Cursor();
  // Waits until the journal changes, `timeout` passes or a signal comes. Raises
  // JournalError.
  void Wait(std::chrono::milliseconds timeout);

  // For a journal directory: one line for each of its journal files that cannot be read
  // (cut short, damaged), whose entries the reader leaves out (UnreadableJournalFiles),
  // as found when it was opened; for the program to say.
  const std::vector<std::string> &UnreadableFiles() const { return unreadable_files_; }

 private:
  sd_journal *journal_ = nullptr;
  std::vector<std::string> unreadable_files_;
  // The units of the sources whose trust rule names the daemon's process (JudgeEntry):
  // the entries of other units leave JournalEntry::comm empty.
  std::vector<std::string> comm_units_;
};

// The realtime stamp (µs) that a cursor names ("t=<hex>"), or 0 when it names none.
uint64_t CursorRealtime(const std::string &cursor);

}  // namespace login_watch
