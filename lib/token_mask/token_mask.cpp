/*
 * Caps the shown prefix by the token's length, then cuts it at the first unprintable byte; two
 * bytes give "...[2]".
 */
#include "token_mask.h"

#include <algorithm>

namespace login_history {

std::string MaskToken(const std::string &token) {
  if (token.empty()) return token;
  const size_t longest = std::min<size_t>(4, token.size() / 3);
  size_t shown = 0;
  while (shown < longest && token[shown] > ' ' && token[shown] < 0x7f) ++shown;
  return token.substr(0, shown) + "...[" + std::to_string(token.size()) + "]";
}

}  // namespace login_history
