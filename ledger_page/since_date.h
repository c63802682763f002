// The day that --since=YYYY-MM-DD names, as the time from which the page counts logins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ledger_page {

// Takes "YYYY-MM-DD" (a real date, years 1970 to 9999); gives the Unix time of that day's
// start in the server's time zone (TZ, /etc/localtime), or nothing for any other text.
std::optional<int64_t> SinceDate(const std::string &text);

}  // namespace ledger_page
