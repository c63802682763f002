// The uid of an account, from the passwd database through NSS (files, LDAP, SSSD, ...).
#pragma once

#include <optional>
#include <string>

namespace login_watch {

// Takes a user name; gives its uid as decimal text, or nothing when the passwd database
// has no such account (or cannot be asked: getpwnam_r's error). Raises std::bad_alloc only.
std::optional<std::string> AccountUid(const std::string &user);

}  // namespace login_watch
