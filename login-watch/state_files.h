// The state directory's files, as the state module (cursor_file.h, outbox.h) opens,
// reads, writes and syncs them. Every call that changes the disk goes through the seam of
// state_calls.h.
//
// The state directory may belong to another user than the one running login-watch (the
// service's user, when root runs a catch-up by hand with --state-dir), and that user may
// put anything at a name: a symbolic link to a file of root's, a FIFO that blocks an open
// for ever, a link to /dev/zero that never ends. So every state file is opened relative
// to the directory's descriptor, without following a link and without blocking
// (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), and the opened descriptor must be a
// regular file with one link, owned by the effective user, of at most its bound; reads
// stop at the bound. Whatever breaks that is refused with a StateError that says what was
// found ("<dir>/cursor is a FIFO, not a regular file", "... is larger than 4096 bytes").
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace login_watch {

// The bounds of the state files: a journal cursor is about 130 bytes; the outbox holds
// the alerts not yet delivered (a few hundred bytes each), and its rejected lines.
inline constexpr off_t kCursorLimit = 4096;
inline constexpr off_t kOutboxLimit = off_t{64} << 20;

// Owns one descriptor (closed when it goes); -1 when none.
class StateDescriptor {
 public:
  explicit StateDescriptor(int fd = -1) : fd_(fd) {}
  ~StateDescriptor();
  StateDescriptor(StateDescriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateDescriptor &operator=(StateDescriptor &&other) noexcept;
  StateDescriptor(const StateDescriptor &) = delete;
  StateDescriptor &operator=(const StateDescriptor &) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The state directory `directory`, open for the files' openat (its links followed: the
// path is the administrator's). Raises StateError when it cannot be opened as a directory.
StateDescriptor OpenStateDirectory(const std::string &directory);

// Opens state file `name` of the directory open as `dir_fd` (whose path is `directory`,
// for the messages) with `flags` (O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC are
// added; `mode` for O_CREAT) and checks the opened descriptor: a regular file, one link,
// the effective user's, at most `limit` bytes. Gives the descriptor, or none (invalid)
// when the file does not exist and `flags` hold no O_CREAT; `created` (when given) is
// set when the open made the file. Raises StateError naming the file and what was found.
StateDescriptor OpenStateFile(int dir_fd, const std::string &directory, const char *name, int flags,
                              mode_t mode, off_t limit, bool *created = nullptr);

// The whole content of the file open as `fd` (`path` for the messages), read from its
// start: at most `limit` bytes, else StateError ("... is larger than ...").
std::string ReadStateFile(int fd, const std::string &path, off_t limit);

// Writes all of `bytes` at the descriptor's offset (the end for O_APPEND). Raises
// StateError ("cannot write <path>: ...").
void WriteStateFile(int fd, const std::string &path, const std::string &bytes);

// Syncs the directory open as `dir_fd` (its entries: a rename, a new file). Raises
// StateError.
void SyncStateDirectory(int dir_fd, const std::string &directory);

// Readies the state directory for a run, before anything else of the run is opened (the
// plugin, the outbox, the journal): makes it when it is missing (mode 0700, synced into
// its parent). When the effective user is root and the directory belongs to another user,
// becomes that user (act_as_owner.h: the group of the user's passwd entry, and, as the
// service is given, the supplementary group "systemd-journal" when there is one), or
// refuses a directory that its group or others may write. Raises StateError.
void TakeStateDirectory(const std::string &directory);

}  // namespace login_watch
