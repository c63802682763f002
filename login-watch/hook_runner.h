// One run of the --on-alert program: started without a shell, the alert's JSON line on
// its standard input, bounded in time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace login_watch {

// How a run ended: delivered (exit status 0), or why not.
struct HookOutcome {
  bool delivered = false;
  std::string failure;  // "exited with status 1", "did not finish within 30 s", ...
};

// Makes this process the child subreaper of its descendants (PR_SET_CHILD_SUBREAPER):
// a process that a hook leaves when its parent ends (a `setsid` child, a double fork)
// becomes this process's child rather than init's, so that RunHook can end it and reap
// it. Gives 0, or -1 with errno. Called once, before the first run.
int AdoptOrphans();

// Runs `program` (an absolute path; argv[0] is the path, no other argument) in a process
// group of its own, with `input` on its standard input, its standard output sent to this
// process's standard error, and the signals this process ignores or blocks reset. Waits
// at most `timeout`, or until `cancel` becomes true; then kills the group with SIGKILL,
// reaps the program, and kills and reaps every process the run started that is left
// (those that came to this process, its subreaper, and theirs in turn), within
// kHookCleanupLimit; a process that outlives that is named in the failure. A run that
// ends by itself may leave processes running; they are reaped once they end (at the start
// or end of a later run). Relies on this process having no children but its hooks' runs.
// Raises nothing but std::bad_alloc.
// `arguments` follow argv[0] (the mail sender's sendmail options; a hook has none).
HookOutcome RunHook(const std::string &program, const std::string &input,
                    std::chrono::milliseconds timeout, const std::atomic<bool> &cancel,
                    const std::vector<std::string> &arguments = {});

// How long RunHook waits for the processes of a killed run to be gone.
inline constexpr std::chrono::seconds kHookCleanupLimit{5};

}  // namespace login_watch
