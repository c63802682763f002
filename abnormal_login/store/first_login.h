// The date of each user's first login, in table `first_login`.
#pragma once

#include <string>

#include "login_event.h"

struct DBConnection_tag;

namespace abnormal_login {

// Reads the user's first-login text. When the user has one, gives it (not empty): the
// detection rules go on. When the user has none (or it reads back empty), stores the
// login's own timestamp as the user's first login and gives empty text: the analysis of
// this event is complete. Raises std::exception on failure, after "Fail to execute
// database" (line 393) or "Fail to fetch row" (line 269) where the step has a line.
std::string TrackFirstLogin(DBConnection_tag *connection, const LoginEvent &login);

}  // namespace abnormal_login
