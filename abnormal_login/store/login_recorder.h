// The scope guard that adds the current login to table `login`, or refreshes its row.
#pragma once

#include "login_event.h"

struct DBConnection_tag;

namespace abnormal_login {

// Armed by store setup with its own copy of the login and a reference to the caller's
// connection variable (read when it runs; it never opens or closes the connection). Its
// destructor records the login exactly once, on whatever way the scope is left: it finds
// the row of (uid, ip, token) and sets its last_timestamp, or inserts a new row keeping
// the login's country. It never raises: a failure is logged ("Fail to set record to
// database.", line 481, after the failing step's own line) and dropped.
class LoginRecorder {
 public:
  LoginRecorder(const LoginEvent &login, DBConnection_tag *const &connection);
  ~LoginRecorder();
  LoginRecorder(const LoginRecorder &) = delete;
  LoginRecorder &operator=(const LoginRecorder &) = delete;

 private:
  void Record() const;

  const LoginEvent login_;
  DBConnection_tag *const &connection_;
};

}  // namespace abnormal_login
