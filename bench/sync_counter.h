// The disk syncs of the benchmark process, counted without a seam in the code under test:
// a program linking sync_counter.cpp (with its symbols exported: ENABLE_EXPORTS) defines
// fsync and fdatasync itself, so every sync of the process (SQLite's, the stand-ins', the
// loaded plugin's libraries') comes here first, is counted, and goes on to the C library's.
#pragma once

#include <cstdint>

namespace bench {

// The fsync and fdatasync calls the process has made so far, from any thread.
uint64_t SyncsSoFar();

}  // namespace bench
