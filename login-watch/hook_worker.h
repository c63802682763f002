// The delivery of alerts to the --on-alert program, on a thread of its own, so that a
// hook that hangs or fails never holds up the analysis of later logins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "outbox.h"

namespace login_watch {

// The first wait after a failed run, doubled after each further failure up to the last.
inline constexpr std::chrono::seconds kHookFirstRetry{2};
inline constexpr std::chrono::seconds kHookLongestRetry{300};

// Runs the hook for each alert given, in order, one at a time; marks each delivery in the
// outbox; after a failure says why (through `say`) and tries the same alert again after
// a growing wait, the later ones waiting behind it. Owns its thread: the destructor
// stops it (a hook running then is killed; its alert stays in the outbox). Makes this
// process the subreaper of its descendants (AdoptOrphans), so that a run killed at its
// timeout or at the stop leaves no process behind.
class HookWorker {
 public:
  // Borrows `outbox` and `say` for the worker's life; `say` is called from the thread.
  // Without `threaded` no thread runs: the alerts wait for TryEachOnce().
  HookWorker(std::string program, std::chrono::milliseconds timeout, Outbox &outbox,
             std::function<void(const std::string &)> say, bool threaded);
  ~HookWorker();
  HookWorker(const HookWorker &) = delete;
  HookWorker &operator=(const HookWorker &) = delete;

  // Queues an alert of the outbox (not yet delivered to the hook).
  void Enqueue(const OutboxAlert &alert);

  // Tries each queued alert once, now, on the calling thread (for --until-idle); those
  // that fail stay queued. Only for a worker made without `threaded`.
  void TryEachOnce();
  // Ends the thread, killing a hook that runs; nothing for a worker without a thread.
  void Stop();

 private:
  void Loop();
  bool Deliver(const OutboxAlert &alert);

  std::string program_;
  std::chrono::milliseconds timeout_;
  Outbox &outbox_;
  std::function<void(const std::string &)> say_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<OutboxAlert> queue_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace login_watch
