// The trace of login-watch's state files (disk_trace.h), recorded through the state
// module's seam (state_faults.h), and the images of the disk models written back as a
// state directory for the module to open, as a restart after a power cut would.
#pragma once

#include <string>

#include "disk_models.h"
#include "disk_trace.h"

namespace reliability {

// The state files the traces follow, in the order of DiskTrace::files.
inline constexpr const char *kStateFiles[] = {"cursor", "cursor.tmp", "outbox", "outbox.rejected"};

// A recorder of the state directory `directory` (absolute, without links) below `root`
// (an existing directory), for the files of kStateFiles.
TraceRecorder StateRecorder(const std::string &root, const std::string &directory);

// Makes `recorder` the observer of the seam: every operation of the state module on a
// traced entry is recorded (while the recorder records). Stop with StopTracingState().
void TraceState(TraceRecorder &recorder);
void StopTracingState();

// Writes the files of `image` that are present into the empty directory `directory`
// (made when missing; what is in it is removed first), each the runner's own, mode 0600.
void WriteStateImage(const DiskImage &image, const std::string &directory);

}  // namespace reliability
