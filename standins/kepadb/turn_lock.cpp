#include "turn_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kepadb {
namespace {

constexpr off_t kCounterByte = 0;            // locked while a ticket is drawn
constexpr off_t kFirstTicketByte = 1 << 20;  // ticket n locks the byte n % kTickets after it
constexpr uint64_t kTickets = uint64_t{1} << 40;

// An open-file-description lock of one byte; `wait` blocks until it is granted.
bool Lock(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

off_t TicketByte(uint64_t ticket) {
  return kFirstTicketByte + static_cast<off_t>(ticket % kTickets);
}

}  // namespace

int OpenTurns(const std::string &database_file) {
  const std::string path = database_file + "-turns";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat info;
  // A second link would have the counter written into another file.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

Turn::Turn(int turns) {
  if (turns < 0 || !Lock(turns, F_WRLCK, kCounterByte, true)) return;
  // Draw the next ticket and lock its byte, under the counter's lock, so that the holder
  // of every earlier ticket holds its byte by now.
  uint64_t last = 0;
  if (pread(turns, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
  const uint64_t ticket = last + 1;
  const bool drawn =
      pwrite(turns, &ticket, sizeof ticket, 0) == static_cast<ssize_t>(sizeof ticket) &&
      Lock(turns, F_WRLCK, TicketByte(ticket), false);
  Lock(turns, F_UNLCK, kCounterByte, false);
  if (!drawn) return;
  turns_ = turns;
  ticket_ = TicketByte(ticket);
  // Wait for the predecessor's turn to end: its byte is free then (at once when it is over
  // already, or its holder died). No one else waits on that byte.
  const off_t predecessor = TicketByte(last);
  if (Lock(turns, F_WRLCK, predecessor, true)) Lock(turns, F_UNLCK, predecessor, false);
}

Turn::~Turn() {
  if (turns_ >= 0) Lock(turns_, F_UNLCK, ticket_, false);
}

}  // namespace kepadb
