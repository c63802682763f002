// The whole numbers of login-history's command line: user ids, row ids, days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace login_history {

// `text` as a number when it holds only decimal digits (no sign, no space) and its value
// is at most `largest`; else nothing.
std::optional<int64_t> ParseDecimal(const std::string &text, int64_t largest);

}  // namespace login_history
