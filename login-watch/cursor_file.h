// The journal position that login-watch resumes from: the cursor of the last analysed
// entry, in the file "cursor" of the state directory, one line of text.
#pragma once

#include <optional>
#include <string>

namespace login_watch {

// The saved cursor of state directory `directory`, or nothing when none was saved.
// Raises StateError when the file exists but cannot be read, or is no file of login-watch's
// own (state_files.h: a link, a FIFO, another user's, larger than kCursorLimit).
std::optional<std::string> LoadCursor(const std::string &directory);

// Replaces the saved cursor atomically: removes a "cursor.tmp" left by a crash (by name,
// never following it), makes a new one (O_EXCL), writes and syncs it, renames it over
// "cursor" and syncs the directory, so that after a crash or a power cut the file holds
// the old cursor or the new one, whole. Raises StateError.
void StoreCursor(const std::string &directory, const std::string &cursor);

// Syncs directory `directory` itself (its entries: a rename, a new file). Raises
// StateError.
void SyncDirectory(const std::string &directory);

}  // namespace login_watch
