// A shim SQLite VFS over the unix one that records into a TraceRecorder (disk_trace.h)
// every write, truncate, sync, create and delete of the traced files (the history and its
// journal), and every directory that SQLite syncs (seen through the unix VFS's overridable
// system call "openDirectory", which it opens the directory with to sync it). Everything
// else, and everything while the recorder is stopped, only passes through.
#pragma once

#include "disk_trace.h"

namespace reliability {

// Registers the shim as the process's default VFS: every connection opened afterwards
// without naming a VFS uses it, also those of a library loaded later that uses the same
// libsqlite3 (the plugin through the stand-in libkepadb). Connections that name "unix"
// bypass it. Call before the plugin is loaded; `recorder` must outlive every connection
// of the process. A later call only changes the recorder. Aborts when the unix VFS is
// missing.
void InstallRecordingVfs(TraceRecorder &recorder);

}  // namespace reliability
