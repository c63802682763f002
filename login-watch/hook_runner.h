// One run of the --on-alert program: started without a shell, the alert's JSON line on
// its standard input, bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace login_watch {

// How a run ended: delivered (exit status 0), or why not.
struct HookOutcome {
  bool delivered = false;
  std::string failure;  // "exited with status 1", "did not finish within 30 s", ...
};

// Runs `program` (an absolute path; argv[0] is the path, no other argument) in a process
// group of its own, with `input` on its standard input, its standard output sent to this
// process's standard error, and the signals this process ignores or blocks reset. Waits
// at most `timeout`, or until `cancel` becomes true; then kills the group with SIGKILL
// and reaps the program. Raises nothing but std::bad_alloc.
HookOutcome RunHook(const std::string &program, const std::string &input,
                    std::chrono::milliseconds timeout, const std::atomic<bool> &cancel);

}  // namespace login_watch
