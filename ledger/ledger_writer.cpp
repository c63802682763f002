#include "ledger_writer.h"

#include <utility>

namespace ledger {

LedgerWriter::LedgerWriter(Ledger &ledger) : ledger_(ledger), thread_([this] { Loop(); }) {}

LedgerWriter::~LedgerWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

// The writer's thread. It takes every batch queued at the time (their addresses: a
// deque's elements stay where they are while others are added at its end, and only this
// thread removes any) and writes them in one transaction outside the lock, so that the
// caller can queue more meanwhile; then, under the lock, drops them from the head or marks
// the failure.
void LedgerWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || (!queue_.empty() && !failed_); });
    if (stop_) return;
    std::vector<const std::vector<LedgerRow> *> batches;
    batches.reserve(queue_.size());
    for (const Batch &batch : queue_) batches.push_back(&batch.rows);
    const size_t taken = batches.size();
    const std::string position = queue_[taken - 1].position;
    writing_ = true;
    lock.unlock();
    std::string failure;
    try {
      ledger_.Append(batches, position);
    } catch (const LedgerError &error) {
      failure = error.what();
    }
    lock.lock();
    writing_ = false;
    if (failure.empty()) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(taken));
      position_ = position;
      committed_ += taken;
      failure_.clear();
    } else {
      failed_ = true;  // tried again when the caller gives a batch or waits
      failure_ = std::move(failure);
    }
    done_.notify_all();
  }
}

void LedgerWriter::Submit(std::vector<LedgerRow> rows, std::string position) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Batch{std::move(rows), std::move(position)});
    failed_ = false;
  }
  work_.notify_one();
}

bool LedgerWriter::WaitDone(std::unique_lock<std::mutex> &lock, std::string &failure) {
  if (queue_.empty()) return true;
  failed_ = false;  // a batch that failed is tried again
  work_.notify_one();
  const bool answered = done_.wait_for(lock, kLongestWait, [this] {
    return queue_.empty() || (failed_ && !writing_);
  });
  if (queue_.empty()) return true;
  failure = answered ? failure_
                     : "the ledger's writer did not commit within " +
                           std::to_string(kLongestWait.count()) + " s";
  return false;
}

void LedgerWriter::Commit(std::vector<LedgerRow> rows, std::string position) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(Batch{std::move(rows), std::move(position)});
  std::string failure;
  if (!WaitDone(lock, failure)) throw LedgerError(failure);
}

bool LedgerWriter::Drain(std::string &failure) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitDone(lock, failure);
}

LedgerWriter::State LedgerWriter::Now() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  State state;
  state.idle = queue_.empty();
  state.position = position_;
  state.committed = committed_;
  state.failure = failure_;
  return state;
}

}  // namespace ledger
