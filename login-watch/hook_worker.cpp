#include "hook_worker.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "hook_runner.h"

namespace login_watch {

HookWorker::HookWorker(std::string program, std::chrono::milliseconds timeout, Outbox &outbox,
                       std::function<void(const std::string &)> say, bool threaded)
    : program_(std::move(program)), timeout_(timeout), outbox_(outbox), say_(std::move(say)) {
  // What a run leaves behind comes to this process, so that a run killed at its timeout
  // can take its `setsid` children and double forks with it.
  if (AdoptOrphans() != 0) {
    say_(std::string("cannot adopt what the alert hook leaves running (") + std::strerror(errno) +
         "); a hook killed at its timeout may leave processes behind");
  }
  if (!threaded) return;
  // The thread blocks SIGTERM and SIGINT, so that they reach the main thread and end its
  // wait for the journal at once.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread(&HookWorker::Loop, this);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

HookWorker::~HookWorker() { Stop(); }

void HookWorker::Enqueue(const OutboxAlert &alert) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(alert);
  }
  changed_.notify_one();
}

void HookWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

bool HookWorker::Deliver(const OutboxAlert &alert) {
  const HookOutcome outcome = RunHook(program_, AlertJsonLine(alert) + "\n", timeout_, stopping_);
  if (!outcome.delivered) {
    say_("the alert hook " + program_ + " " + outcome.failure + "; the alert stays in the outbox");
    return false;
  }
  try {
    outbox_.MarkDelivered(alert.id, kChannelHook);
  } catch (const std::exception &error) {
    say_(error.what());
  }
  return true;
}

void HookWorker::Loop() {
  std::chrono::seconds retry = kHookFirstRetry;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const OutboxAlert alert = queue_.front();
    lock.unlock();
    const bool delivered = Deliver(alert);
    lock.lock();
    if (delivered) {
      queue_.pop_front();
      retry = kHookFirstRetry;
      continue;
    }
    if (stopping_) return;
    say_("trying the hook again in " + std::to_string(retry.count()) + " s");
    changed_.wait_for(lock, retry, [this] { return stopping_.load(); });
    retry = std::min(retry * 2, kHookLongestRetry);
  }
}

void HookWorker::TryEachOnce() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::deque<OutboxAlert> left;
  for (const OutboxAlert &alert : queue_) {
    if (!Deliver(alert)) left.push_back(alert);
  }
  queue_.swap(left);
}

}  // namespace login_watch
