// The scope guard that records the login of a call on every way out, once the history is
// set up.
#pragma once

#include "login_event.h"
#include "store/login_history.h"

namespace abnormal_login {

// Takes its own copy of the login as it stands when armed; its destructor records it
// once through `runner` (whose connection must outlive it), on whatever way the scope is
// left, normal return or exception of any type. Never raises, by design: it runs while an
// exception may be leaving the call, so RecordLogin logs its failure and drops it.
class LoginRecorder {
 public:
  LoginRecorder(const StatementRunner &runner, const LoginEvent &login)
      : runner_(runner), login_(login) {}
  ~LoginRecorder() { RecordLogin(runner_, login_); }
  LoginRecorder(const LoginRecorder &) = delete;
  LoginRecorder &operator=(const LoginRecorder &) = delete;

 private:
  const StatementRunner runner_;
  const LoginEvent login_;
};

}  // namespace abnormal_login
