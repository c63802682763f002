// Fault injection and recording for login-watch's state module, through its seam
// (login-watch/state_calls.h). The seam is the linker's --wrap, as for the stand-ins
// (faults.h): a test executable that links this library is linked with the options of
// state_calls.cmake, so that every call of a listed function reaches __wrap_<name> here,
// which counts it, fails it or leaves it out when the plan says so, else makes the real
// call (__real_<name>) and tells the observer what it did.
//
// The plan, the counters and the observer are process-wide; Reset() between tests. A
// failure or a leaving out falls on every matching call, or with `at_call` only on that
// one matching call, counted from 0 from when it was set. A call matches when it is of
// the kind and its path (the file's, the directory's; a rename's source) contains
// `path_part` (an empty one matches every path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace testing_ground::state_faults {

enum class Call { kOpen, kMkdir, kWrite, kTruncate, kSync, kDataSync, kRename, kUnlink };

inline constexpr size_t kEveryCall = static_cast<size_t>(-1);

// Forget every plan, the observer, and zero every counter.
void Reset();

// The matching call gives -1 with errno `error`, without being made.
void Fail(Call call, int error, const std::string &path_part = "", size_t at_call = kEveryCall);

// The matching call gives success without being made (a write: every byte), as if the
// code had left it out: the negative controls of the power-cut tests. An open left out
// fails with EIO (it cannot give a descriptor without being made).
void LeaveOut(Call call, const std::string &path_part = "", size_t at_call = kEveryCall);

// What a call that was made did.
struct Operation {
  Call call;
  std::string path;        // absolute; kRename: the source; kSync of a directory: it
  std::string to{};        // kRename: the new path
  bool directory = false;  // kOpen, kSync: of a directory
  bool created = false;    // kOpen, kMkdir: the call made the entry
  int64_t offset = 0;      // kWrite: where the bytes went; kTruncate: the new size
  std::string data{};      // kWrite: the bytes written
};

// Called after each call that was made and succeeded, on the thread that made it (an
// empty observer stops observing). Not to be changed while another thread may call.
void Observe(std::function<void(const Operation &)> observer);

// How many calls of the kind were made, failed or left out since Reset().
size_t Calls(Call call);

}  // namespace testing_ground::state_faults
