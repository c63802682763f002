#include "account_uid.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace login_watch {

std::optional<std::string> AccountUid(const std::string &user) {
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd *found = nullptr;
    const int error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr) return std::nullopt;
    return std::to_string(found->pw_uid);
  }
}

}  // namespace login_watch
