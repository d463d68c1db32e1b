// WorkerPool is the one set of threads a run shares its work out on: the
// blocks' parallel stages (read ahead, clean, keep, compare) and the word
// tally's batches. It is sized once for the run, from one thread budget, and
// no stage starts a thread of its own. A thread that cannot be started means
// one worker fewer; with none, every job runs on the thread that waits for
// it, so a run on one processor, or where no thread can be had, does the same
// work in the same order on its own thread.
//
// A job is handed out with post() and taken up with finish(), by the thread
// that posted it: a job no worker has started yet is then run right there,
// so the thread that waits for the oldest job never waits for a worker to
// come to it. Jobs are started in the order they were posted. A job touches
// only what it was given and must not throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Returns once `word` holds `value` or more, as another thread counts it
// up: spins for a while first, since what is waited for mostly comes within
// a block's read, then sleeps.
void awaitAtLeast(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// The threads a run may use: one for each processor the process may run on,
// up to a few. Beyond eight, the tally's batches and the blocks come too
// slowly to keep more of them busy.
unsigned runThreadBudget();

class WorkerPool {
 public:
  // One piece of work, posted and finished by one thread.
  class Job {
   public:
    explicit Job(std::function<void()> work) : work_(std::move(work)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Whether it was posted and not yet finished.
    bool inHand() const { return inHand_; }

   private:
    friend class WorkerPool;
    enum State : std::uint32_t { queued, running, done };
    std::function<void()> work_;
    std::atomic<std::uint32_t> state_{done};
    // The processor of the worker that runs it, so that a thread waiting on
    // the same processor sleeps at once instead of spinning.
    std::atomic<int> processor_{-1};
    bool inHand_ = false;
  };

  // Starts `threads - 1` workers, the calling thread being the first of the
  // budget; fewer where the system gives no more.
  explicit WorkerPool(unsigned threads);
  // Ends the workers. Requires: no job in hand.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers started, not counting the calling thread.
  unsigned workers() const { return unsigned(threads_.size()); }
  // The threads that share the work: the workers and the calling thread.
  unsigned threads() const { return workers() + 1; }

  // Hands `job` to the workers. Requires: the job is not in hand.
  void post(Job& job);
  // Returns once `job` has run: here, if no worker has started it. Requires:
  // the job is in hand.
  void finish(Job& job);

 private:
  void serve();
  // The next job posted, or nullptr once the pool ends.
  Job* take();

  std::mutex mutex_;
  std::deque<Job*> queue_;
  bool ending_ = false;
  // Counts up with every post, so that idle workers see work come while
  // they spin, and sleep on it afterwards.
  std::atomic<std::uint32_t> posted_{0};
  // Counts up with every job a worker has done, for those that wait on one.
  std::atomic<std::uint32_t> finished_{0};
  std::vector<std::thread> threads_;
};
