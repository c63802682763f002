// The one error type of login-history's commands.
#pragma once

#include <stdexcept>

namespace login_history {

// A failure whose what() is the whole message to show after the program's name. Raised
// by every step that cannot go on (a missing file, an SQLite error, an unknown uid); the
// transaction in force, if any, is rolled back by its owner as the error passes.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace login_history
