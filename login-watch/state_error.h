// The failure of login-watch's state directory (its cursor and outbox).
#pragma once

#include <stdexcept>

namespace login_watch {

// Raised when a state file cannot be read, written or synced; what() names the file and
// the system's reason.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace login_watch
