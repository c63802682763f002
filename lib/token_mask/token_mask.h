// Login tokens are credentials: login-history shows them masked unless asked not to.
#pragma once

#include <string>

namespace login_history {

// "tk-9...[15]" for the 15-byte token "tk-9d61c3f08e27": at most a third of the token,
// and at most 4 bytes, all printable ASCII, then "..." and the length in bytes. Empty
// text stays empty (the login had no token).
std::string MaskToken(const std::string &token);

}  // namespace login_history
