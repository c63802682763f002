// The settings every writer of the login history runs on a new connection before anything
// else: a rollback journal that is truncated, not deleted, at a commit (so that the data
// directory's entries stay as they are), and a sync at every commit (so that a committed
// change survives a power cut). The appliance's database client applies the same settings
// on its own connections; the stand-in's test checks that they agree.
#pragma once

namespace abnormal_login {

inline constexpr char kConnectionSettings[] =
    "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;";

}  // namespace abnormal_login
