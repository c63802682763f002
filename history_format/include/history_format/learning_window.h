// The learning window of the login history: a user's logins are only learned until this
// many seconds after their first login; a login at first + kLearningWindowSeconds is the
// first one judged by the detection rules.
#pragma once

#include <cstdint>

namespace abnormal_login {

inline constexpr int64_t kLearningWindowSeconds = 14 * 24 * 60 * 60;  // 1209600

}  // namespace abnormal_login
