// Turns at the database: the connections of every thread and process take one statement
// at a time through a lock that the kernel queues, instead of racing for SQLite's file
// locks. SQLite's own waiting polls in sleeps that grow to 100 ms, so among many waiters
// some lose every race until their timeout ends the statement with "database is locked";
// a waiter on this lock sleeps in the kernel and is woken when the holder lets go, and
// waits as long as others take their turns.
//
// The lock is flock(2) on the database file's directory, opened read-only: it needs no
// file of its own (the directory may be read-only), and it is not a descriptor of the
// database file, whose closing would drop the POSIX locks that SQLite holds on it.
// Programs that do not take the lock (an administrator's sqlite3 shell) still meet
// SQLite's locks and its busy timeout.
#pragma once

#include <string>

namespace kepadb {

// The database file's directory `directory`, opened for the turn lock; -1 when it cannot
// be opened (the connection then waits in SQLite's busy handler only). The caller closes
// it.
int OpenTurnLock(const std::string &directory);

// Holds the turn on `lock` (a descriptor from OpenTurnLock, or -1 for none) from its
// construction to its end, waiting for it as long as others hold it. When the kernel
// refuses the lock (a file system without flock) the statement runs without it.
class Turn {
 public:
  explicit Turn(int lock);
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  ~Turn();

 private:
  int held_ = -1;
};

}  // namespace kepadb
