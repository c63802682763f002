#include "parallel_backtest.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "direct_history.h"
#include "exit_status.h"
#include "history_batches.h"
#include "part_histories.h"
#include "user_partition.h"

namespace login_replay {
namespace {

constexpr char kProgram[] = "login-replay";
constexpr size_t kChunkLines = 512;
constexpr size_t kChunksPerPart = 4;  // the window of chunks in flight, per part
constexpr unsigned kNoPart = ~0u;

// Lines read together, and what became of each. A chunk is used again once written, its
// lines' texts and results refilled in place, so that a run in its steady state makes
// no chunk, line or result anew (nor frees one in another thread than made it).
struct Chunk {
  Chunk() : lines(kChunkLines), parts(kChunkLines), results(kChunkLines) {}
  std::vector<EventLine> lines;  // the first `size` are this chunk's
  std::vector<unsigned> parts;   // the part of each line's event, or kNoPart
  std::vector<EventResult> results;
  size_t size = 0;
  bool parsed = false;
  unsigned parts_left = 0;  // the parts that have yet to decide their events of it
};

// One part: its history, its GeoIP handles (libGeoIP writes into an open database on
// every lookup, so each thread has its own, mapped rather than copied), its decider.
struct Part {
  std::optional<DirectHistory> history;
  std::optional<HistoryBatches> batches;
  std::optional<MappedCityFiles> cities;
  std::optional<EventDecider> decider;
  std::optional<UserPartition> partition;
  size_t next = 0;      // the chunk it decides next, counted from the stream's first
  std::string failure;  // why it failed: its history, or a raise in its thread
  int failure_status = kExitHistoryUnusable;
};

// Runs `step` of `part`'s thread; what it raises becomes the part's failure (a
// HistoryError one of its history; anything else one of the run), so that nothing
// leaves the thread.
template <typename Step>
void Guarded(Part &part, Step step) noexcept {
  const auto fail = [&part](int status, const char *why) {
    part.failure_status = status;
    part.failure = why;
  };
  try {
    step();
  } catch (const HistoryError &error) {
    fail(kExitHistoryUnusable, error.what());
  } catch (const std::exception &error) {
    fail(kExitInputProblem, error.what());
  } catch (...) {
    fail(kExitInputProblem, "an exception of a type that is not std::exception");
  }
}

// Signals go to the reading thread alone, so that they interrupt its read.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

class ParallelBacktest {
 public:
  ParallelBacktest(const CommandLine &command, unsigned jobs, std::ostream &out,
                   Diagnostics &diagnostics, const volatile std::sig_atomic_t &stop)
      : command_(command), jobs_(jobs), out_(out), diagnostics_(diagnostics), stop_(stop) {}
  ~ParallelBacktest();

  // Opens HISTORY, holds its write lock, makes and seeds the parts; false after saying
  // why when one cannot be had.
  bool Open();
  // Reads and decides every line, writing the results in input order.
  void Run(EventLines &lines, Progress &progress);
  // Merges the parts into HISTORY and gives the exit status after the summary.
  int Finish(BacktestClock::time_point start);

 private:
  void OpenPart(unsigned index, const CityFiles &cities);
  void Work(unsigned index);
  void Parse(Part &part, Chunk &chunk);
  void Decide(unsigned index, Chunk &chunk);
  void CommitPart(Part &part) noexcept;
  // Reads up to a chunk of lines; gives false when the reading is over.
  bool Fill(EventLines &lines, Chunk &chunk);
  // Writes the chunks that every part has decided; with `until_empty`, waits for all.
  void WriteDone(std::unique_lock<std::mutex> &lock, Progress &progress, bool until_empty);

  const CommandLine &command_;
  const unsigned jobs_;
  std::ostream &out_;
  Diagnostics &diagnostics_;
  const volatile std::sig_atomic_t &stop_;
  std::optional<DirectHistory> history_;
  int64_t last_id_ = 0;
  std::optional<PartFiles> part_files_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::vector<std::thread> threads_;
  std::optional<CityFiles> cities_;
  std::optional<ResultWriter> writer_;
  BacktestCounts counts_;
  RunEnding ending_;
  int stop_signal_ = 0;
  std::string stopped_after_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Chunk>> window_;
  std::vector<std::unique_ptr<Chunk>> spare_;  // written chunks, to be filled again
  size_t first_ = 0;                           // the number of the window's first chunk
  size_t next_parse_ = 0;                      // the number of the next chunk to parse
  bool input_ended_ = false;
  bool failed_ = false;
};

ParallelBacktest::~ParallelBacktest() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    input_ended_ = true;
    failed_ = failed_ || !threads_.empty();
  }
  changed_.notify_all();
  for (std::thread &thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  parts_.clear();
  history_.reset();
  part_files_.reset();  // after every connection to the part files is closed
}

void ParallelBacktest::OpenPart(unsigned index, const CityFiles &cities) {
  auto part = std::make_unique<Part>();
  const std::string &path = command_.backtest_history;
  part->history.emplace(PartPath(path, index), Durability::kScratch);
  SeedPart(*part->history, path, index, jobs_, last_id_);
  part->batches.emplace(*part->history, nullptr);
  std::vector<LoggedLine> opening;
  {
    const LogCapture capture(opening);
    part->cities.emplace(cities);
  }
  writer_->WriteLog(opening);
  part->decider.emplace(command_, part->cities->Borrowed(), part->history->Runner());
  part->partition.emplace(jobs_);
  parts_.push_back(std::move(part));
}

bool ParallelBacktest::Open() {
  const std::string &path = command_.backtest_history;
  writer_.emplace(out_, diagnostics_, BacktestLogLevel(command_), counts_);
  if (!command_.ledger.empty() && !writer_->OpenLedger(command_.ledger)) return false;
  try {
    history_.emplace(path);
    part_files_.emplace(path, jobs_);
    cities_.emplace(command_, diagnostics_, *writer_);
    for (unsigned index = 0; index < jobs_; ++index) {
      DirectHistory made(PartPath(path, index), Durability::kScratch);  // the file and schema
    }
    last_id_ = HoldForMerge(*history_, path, jobs_);
    for (unsigned index = 0; index < jobs_; ++index) OpenPart(index, *cities_);
    cities_.reset();  // the parts map the files; a copy in memory besides would be wasted
  } catch (const HistoryError &error) {
    diagnostics_.Message(std::string(kProgram) + ": " + error.what());
    return false;
  }
  const SignalsBlocked blocked;
  for (unsigned index = 0; index < jobs_; ++index) {
    threads_.emplace_back([this, index] { Work(index); });
  }
  return true;
}

// The parse only finds each event's part: the event is not kept, but parsed again by
// its part into that part's own tree, refilled in place (json_line.h), so that no tree is
// made in one thread and freed in another, and a part in its steady state allocates
// nothing for its events' values.
void ParallelBacktest::Parse(Part &part, Chunk &chunk) {
  for (size_t i = 0; i < chunk.size; ++i) {
    const LineKind kind = part.decider->Parse(chunk.lines[i], chunk.results[i]);
    chunk.parts[i] =
        kind == LineKind::kValue ? part.partition->PartOf(part.decider->parsed()) : kNoPart;
  }
}

void ParallelBacktest::Decide(unsigned index, Chunk &chunk) {
  Part &part = *parts_[index];
  for (size_t i = 0; i < chunk.size; ++i) {
    if (chunk.parts[i] != index) continue;
    part.batches->BeforeEvent();
    if (part.decider->Parse(chunk.lines[i], chunk.results[i]) != LineKind::kValue) {
      throw std::logic_error("the line at " + PositionOf(chunk.lines[i]) +
                             " parsed otherwise a second time");
    }
    part.decider->Decide(part.decider->parsed(), chunk.lines[i], chunk.results[i]);
    if (part.batches->Lost()) {
      part.failure = "the history of part " + std::to_string(index) + " could not be written at " +
                     PositionOf(chunk.lines[i]);
      return;
    }
    if (part.batches->AfterEvent()) part.batches->Commit();
  }
}

void ParallelBacktest::CommitPart(Part &part) noexcept {
  if (!part.failure.empty()) return;
  Guarded(part, [&part] { part.batches->Commit(); });
}

void ParallelBacktest::Work(unsigned index) {
  Part &part = *parts_[index];
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const size_t end = first_ + window_.size();
    Chunk *mine = part.next < end ? window_[part.next - first_].get() : nullptr;
    if (mine != nullptr && mine->parsed) {
      const bool skip = failed_;
      lock.unlock();
      if (!skip) Guarded(part, [&] { Decide(index, *mine); });
      lock.lock();
      ++part.next;
      if (!part.failure.empty()) failed_ = true;
      if (--mine->parts_left == 0 || failed_) changed_.notify_all();
    } else if (next_parse_ < end) {
      Chunk &chunk = *window_[next_parse_++ - first_];
      const bool skip = failed_;
      lock.unlock();
      if (!skip) Guarded(part, [&] { Parse(part, chunk); });
      lock.lock();
      chunk.parsed = true;
      if (!part.failure.empty()) failed_ = true;
      changed_.notify_all();
    } else if (input_ended_ && part.next == end) {
      break;
    } else {
      changed_.wait(lock);
    }
  }
  lock.unlock();
  CommitPart(part);
}

bool ParallelBacktest::Fill(EventLines &lines, Chunk &chunk) {
  chunk.size = 0;
  while (chunk.size < kChunkLines) {
    const LineRead read = lines.Next(chunk.lines[chunk.size]);
    if (read == LineRead::kEnd) return false;
    if (read == LineRead::kInterrupted) {
      stop_signal_ = stop_;
      stopped_after_ = lines.Position();
      return false;
    }
    ++chunk.size;
    if (stop_ != 0) {
      stop_signal_ = stop_;
      stopped_after_ = lines.Position();
      return false;
    }
  }
  return true;
}

void ParallelBacktest::WriteDone(std::unique_lock<std::mutex> &lock, Progress &progress,
                                 bool until_empty) {
  for (;;) {
    std::vector<std::unique_ptr<Chunk>> done;
    while (!window_.empty() && window_.front()->parts_left == 0) {
      done.push_back(std::move(window_.front()));
      window_.pop_front();
      ++first_;
    }
    if (!done.empty()) {
      changed_.notify_all();
      lock.unlock();
      for (const auto &chunk : done) {
        for (size_t i = 0; i < chunk->size; ++i) {
          writer_->Write(chunk->lines[i], chunk->results[i]);
        }
        progress.Tick(counts_.events_read);
      }
      lock.lock();
      for (auto &chunk : done) spare_.push_back(std::move(chunk));
    }
    if (failed_ || window_.empty()) return;
    if (!until_empty && window_.size() < jobs_ * kChunksPerPart) return;
    if (done.empty()) changed_.wait(lock);
  }
}

void ParallelBacktest::Run(EventLines &lines, Progress &progress) {
  bool more = true;
  while (more) {
    std::unique_ptr<Chunk> chunk;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (chunk == nullptr) chunk = std::make_unique<Chunk>();
    more = Fill(lines, *chunk);
    const size_t size = chunk->size;
    chunk->parsed = false;
    chunk->parts_left = jobs_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (size > 0) window_.push_back(std::move(chunk));
    if (!more) input_ended_ = true;
    changed_.notify_all();
    WriteDone(lock, progress, !more);
    if (failed_) break;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    input_ended_ = true;
  }
  changed_.notify_all();
  for (std::thread &thread : threads_) thread.join();
  threads_.clear();
  counts_.inputs_unreadable = lines.InputsUnreadable();
}

int ParallelBacktest::Finish(BacktestClock::time_point start) {
  std::string failure;
  int status = kExitHistoryUnusable;
  for (const auto &part : parts_) {
    if (failure.empty()) {
      failure = part->failure;
      status = part->failure_status;
    }
  }
  if (failure.empty()) {
    parts_.clear();  // every part's connection closed before its file is read
    try {
      MergeParts(*history_, jobs_, last_id_);
      ++counts_.batches;
      if (stop_signal_ != 0) ending_.Interrupted(stop_signal_, stopped_after_);
    } catch (const HistoryError &error) {
      failure = error.what();
      status = kExitHistoryUnusable;
    }
  }
  if (!failure.empty()) {
    ending_.End(status, failure + "; the history holds every event up to the start");
  }
  if (writer_ && !writer_->FlushLedger()) {
    ending_.End(kExitInputProblem, "the ledger cannot be written");
  }
  return FinishBacktest(command_, out_, diagnostics_, counts_, ending_, start);
}

}  // namespace

unsigned BacktestJobs(const CommandLine &command) {
  if (command.jobs != 0) return command.jobs;
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, kMostJobs);
}

int RunParallelBacktest(const CommandLine &command, unsigned jobs, EventLines &lines,
                        std::ostream &out, Diagnostics &diagnostics, bool stderr_is_terminal,
                        const volatile std::sig_atomic_t &stop, BacktestClock::time_point start) {
  // SQLite counts its memory under one lock for every connection; the parts' connections
  // would take turns at it on every allocation. Possible only before SQLite's first use.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  ParallelBacktest run(command, jobs, out, diagnostics, stop);
  if (!run.Open()) return kExitHistoryUnusable;
  Progress progress(lines, diagnostics, stderr_is_terminal, start);
  run.Run(lines, progress);
  return run.Finish(start);
}

}  // namespace login_replay
