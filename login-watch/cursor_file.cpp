#include "cursor_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "state_calls.h"
#include "state_error.h"
#include "state_files.h"

namespace login_watch {
namespace {

constexpr char kCursor[] = "cursor";
constexpr char kTemporary[] = "cursor.tmp";

}  // namespace

void SyncDirectory(const std::string &directory) {
  SyncStateDirectory(OpenStateDirectory(directory).get(), directory);
}

std::optional<std::string> LoadCursor(const std::string &directory) {
  const StateDescriptor dir = OpenStateDirectory(directory);
  const StateDescriptor file =
      OpenStateFile(dir.get(), directory, kCursor, O_RDONLY, 0, kCursorLimit);
  if (!file.valid()) return std::nullopt;
  std::string text = ReadStateFile(file.get(), directory + "/" + kCursor, kCursorLimit);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

void StoreCursor(const std::string &directory, const std::string &cursor) {
  const std::string path = directory + "/" + kCursor;
  const std::string temp = directory + "/" + kTemporary;
  const std::string line = cursor + "\n";
  if (line.size() > static_cast<size_t>(kCursorLimit)) {
    throw StateError("cannot store a cursor of " + std::to_string(line.size()) + " bytes in " +
                     path + ": larger than " + std::to_string(kCursorLimit) + " bytes");
  }
  const StateDescriptor dir = OpenStateDirectory(directory);
  // A temporary file left by a crash (or anything put at its name) goes first, by name:
  // the new one is made with O_EXCL, so that nothing found there is written through.
  if (StateUnlinkAt(dir.get(), kTemporary, 0) != 0 && errno != ENOENT) {
    throw StateError("cannot remove " + temp + ": " + std::strerror(errno));
  }
  {
    const StateDescriptor file = OpenStateFile(dir.get(), directory, kTemporary,
                                               O_WRONLY | O_CREAT | O_EXCL, 0644, kCursorLimit);
    WriteStateFile(file.get(), temp, line);
    if (StateSync(file.get()) != 0) {
      throw StateError("cannot sync " + temp + ": " + std::strerror(errno));
    }
  }
  if (StateRenameAt(dir.get(), kTemporary, kCursor) != 0) {
    throw StateError("cannot rename " + temp + " to " + path + ": " + std::strerror(errno));
  }
  SyncStateDirectory(dir.get(), directory);
}

}  // namespace login_watch
