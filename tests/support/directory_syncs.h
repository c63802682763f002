// Observation of the directories that the test process syncs, without a seam in the code
// under test: the test executable defines fsync itself, so every fsync of the process (the
// stand-ins' among them, since shared libraries bind to the executable's definition) comes
// here first and goes on to the C library's. SQLite syncs with fdatasync, which is not
// observed here; its directory syncs are seen through its "openDirectory" system call.
#pragma once

#include <functional>
#include <string>

namespace testing_ground::directory_syncs {

// Called after each successful fsync of a directory, on the thread that synced, with the
// directory's path as /proc/self/fd gives it (absolute, its links followed).
using Observer = std::function<void(const std::string &directory)>;

// Makes `observer` the one observer of the process (an empty one stops observing). Not to
// be called while another thread may sync.
void Observe(Observer observer);

}  // namespace testing_ground::directory_syncs
