// The scope guard that records the login of a call on every way out, once the history is
// set up.
#pragma once

#include "login_event.h"
#include "store/login_history.h"

namespace abnormal_login {

// Takes its own copy of the login as it stands when armed; its destructor records it
// once into `history` (which must outlive it), on whatever way the scope is left,
// normal return or exception of any type. Never raises.
class LoginRecorder {
 public:
  LoginRecorder(const LoginHistory &history, const LoginEvent &login)
      : history_(history), login_(login) {}
  ~LoginRecorder() { history_.Record(login_); }
  LoginRecorder(const LoginRecorder &) = delete;
  LoginRecorder &operator=(const LoginRecorder &) = delete;

 private:
  const LoginHistory &history_;
  const LoginEvent login_;
};

}  // namespace abnormal_login
