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
// come to it. Each worker starts its jobs in the order they were posted to
// it. Jobs posted for one lane go to one worker, so that the buffers a lane
// works in stay in that worker's processor caches: a read into a buffer that
// another processor wrote last costs nearly twice as much. A job touches
// only what it was given and must not throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Returns once `word` holds `value` or more, as another thread counts it
// up: spins for a while first, since what is waited for mostly comes within
// a block's read, then sleeps.
void awaitAtLeast(const std::atomic<std::uint32_t>& word, std::uint32_t value);
// Returns once `word` no longer holds `value`, spinning first as well.
void awaitChange(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// What a run's threads are for: the blocks of its passes alone, or the word
// tally's batches too.
enum class ThreadUse { blocks, blocksAndWords };

// The threads a run may use: one for each processor the process may run on,
// up to what its work can keep busy: five for the blocks (the read-ahead's
// slots and the run's own thread), eight with the word tally, whose batches
// come too slowly beyond that. A thread more than there are processors only
// makes threads that spin for their turn take it from each other.
unsigned runThreadBudget(ThreadUse use);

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
    // The queue it waits in.
    std::deque<Job*>* queue_ = nullptr;
  };

  // Starts `threads - 1` workers, the calling thread being the first of the
  // budget; fewer where the system gives no more.
  explicit WorkerPool(unsigned threads);
  // Ends the workers. Requires: no job in hand.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers started, not counting the calling thread.
  unsigned workers() const { return unsigned(workers_.size()); }
  // The threads that share the work: the workers and the calling thread.
  unsigned threads() const { return workers() + 1; }

  // Hands `job` to the worker of `lane`. Requires: the job is not in hand.
  void post(Job& job, unsigned lane);
  // Returns once `job` has run: here, if no worker has started it. Requires:
  // the job is in hand.
  void finish(Job& job);
  // Runs `job` here if no worker has started it, and says whether it did;
  // it stays in hand until finish(), which then returns at once. Requires:
  // the job is in hand.
  bool runIfQueued(Job& job);
  // Whether the calling thread is one of a pool's workers.
  static bool onWorker();

 private:
  struct Worker {
    std::deque<Job*> queue;
    std::thread thread;
  };

  void serve(Worker& worker);
  // Takes `job` out of its queue; false when a worker has it already.
  bool takeBack(Job& job);
  // The next job posted to `worker`, or nullptr once the pool ends.
  Job* take(Worker& worker);

  std::mutex mutex_;
  bool ending_ = false;
  // Counts up with every post, so that idle workers see work come while
  // they spin, and sleep on it afterwards.
  std::atomic<std::uint32_t> posted_{0};
  // Counts up with every job a worker has done, for those that wait on one.
  std::atomic<std::uint32_t> finished_{0};
  // Where the thread that posts the jobs ran when it last posted one.
  std::atomic<int> posterProcessor_{-1};
  std::vector<std::unique_ptr<Worker>> workers_;
};
