// The ledger's rows written by a thread of its own, so that the inserts and commits of a
// stream of logins run beside the work of the thread that analyses them.
//
// Batches are committed in the order they were given, each in one transaction with its
// position (Ledger::Append), so that the ledger's position is always that of the last
// batch committed and every row of an entry up to it is in the file; a batch that fails
// stays at the head of the queue with every later one behind it, untouched, and is tried
// again when the next batch is given or Commit or Drain is called: no row is lost or put
// out of order by a failure, and a kill at any moment leaves the file as the last commit
// left it.
//
// Thread safety: the writer's thread is the only one that uses the ledger once the writer
// is made, until it is destroyed; the queue and the state it reports are guarded by one
// mutex. The calls below are for one thread (the watcher's loop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ledger.h"

namespace ledger {

class LedgerWriter {
 public:
  // How long Commit and Drain wait for the writer at most; then they raise or give false
  // and the batches stay queued.
  static constexpr std::chrono::seconds kLongestWait{30};

  // Borrows `ledger` until destroyed; starts the thread.
  explicit LedgerWriter(Ledger &ledger);
  // Stops the thread after the batch at hand; what is still queued is not written, as a
  // kill would leave it (call Drain before to have it written).
  ~LedgerWriter();
  LedgerWriter(const LedgerWriter &) = delete;
  LedgerWriter &operator=(const LedgerWriter &) = delete;

  // Queues `rows` with `position` (a journal cursor, not empty) and returns at once.
  void Submit(std::vector<LedgerRow> rows, std::string position);
  // Queues `rows` with `position` and waits until they and every batch before them are
  // committed. Raises LedgerError when a batch failed (its error) or the writer did not
  // answer within kLongestWait; the batches stay queued, tried again on the next call.
  void Commit(std::vector<LedgerRow> rows, std::string position);
  // Waits until every batch is committed: true; false, with the failure's text in
  // `failure`, when a batch failed or the wait took longer than kLongestWait.
  bool Drain(std::string &failure);

  struct State {
    bool idle = true;      // every batch given is committed
    std::string position;  // the position of the last batch committed (empty: none yet)
    uint64_t committed = 0;  // how many batches were committed so far
    std::string failure;   // the last try's error while a batch fails; empty once one passed
  };
  State Now() const;

 private:
  struct Batch {
    std::vector<LedgerRow> rows;
    std::string position;
  };
  void Loop();
  // Waits until the queue is empty or a batch failed: true when empty.
  bool WaitDone(std::unique_lock<std::mutex> &lock, std::string &failure);

  Ledger &ledger_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // the writer waits on it for batches
  std::condition_variable done_;  // the caller waits on it for commits and failures
  std::deque<Batch> queue_;       // the head is written (or being written) first
  bool writing_ = false;          // the writer holds the head outside the lock
  bool failed_ = false;           // the head failed; the writer waits for a call
  bool stop_ = false;
  std::string position_;
  uint64_t committed_ = 0;
  std::string failure_;
  std::thread thread_;  // last: started once the members above are made
};

}  // namespace ledger
