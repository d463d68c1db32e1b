#include "passes/worker_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>

#include "host/host_file.h"
#include "host/host_wait.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

// How often a waiting thread looks again before it sleeps: about a
// millisecond, several times what a block of a clean file takes to read and
// clean; a sleeping thread takes tens of microseconds to wake on a virtual
// machine.
constexpr int kSpins = 1 << 15;

// The most threads a run uses (see runThreadBudget).
constexpr unsigned kMostForBlocks = 5;
constexpr unsigned kMostForWords = 8;

// Tells the processor that this is a loop that waits, so that it spends
// less on it.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#endif
}

// Set on the pool's own threads.
thread_local bool onWorker_ = false;

}  // namespace

void awaitAtLeast(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  for (int spin = 0;; ++spin) {
    std::uint32_t now = word.load(std::memory_order_acquire);
    if (now >= value) return;
    if (spin < kSpins) {
      relax();
    } else {
      host_wait::whileEqual(word, now);
    }
  }
}

void awaitChange(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  for (int spin = 0; word.load(std::memory_order_acquire) == value; ++spin) {
    if (spin < kSpins) {
      relax();
    } else {
      host_wait::whileEqual(word, value);
    }
  }
}

unsigned runThreadBudget(ThreadUse use) {
  return std::clamp(host_file::usableProcessors(), 1u, use == ThreadUse::blocks ? kMostForBlocks : kMostForWords);
}

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned workers = std::max(threads, 1u) - 1;
  for (unsigned index = 0; index < workers; ++index) {
    auto worker = std::make_unique<Worker>();
    try {
      Worker& own = *worker;
      worker->thread = std::thread([this, &own] { serve(own); });
    } catch (const std::system_error&) {
      // No thread to be had: the work is shared among those there are.
      break;
    }
    workers_.push_back(std::move(worker));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  posted_.fetch_add(1, std::memory_order_release);
  host_wait::wakeAll(posted_);
  for (const std::unique_ptr<Worker>& worker : workers_) {
    worker->thread.join();
    assert(worker->queue.empty());
  }
}

void WorkerPool::post(Job& job, unsigned lane) {
  assert(!job.inHand_);
  job.inHand_ = true;
  job.state_.store(Job::queued, std::memory_order_relaxed);
  if (workers_.empty()) return;  // finish() runs it
  posterProcessor_.store(host_file::currentProcessor(), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.queue_ = &workers_[lane % workers_.size()]->queue;
    job.queue_->push_back(&job);
  }
  posted_.fetch_add(1, std::memory_order_release);
  // Every worker waits on the one word; only the lane's has work.
  host_wait::wakeAll(posted_);
}

bool WorkerPool::takeBack(Job& job) {
  if (workers_.empty()) return job.state_.load(std::memory_order_relaxed) == Job::queued;
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<Job*>& queue = *job.queue_;
  auto queued = std::find(queue.begin(), queue.end(), &job);
  if (queued == queue.end()) return false;
  queue.erase(queued);
  return true;
}

bool WorkerPool::runIfQueued(Job& job) {
  assert(job.inHand_);
  if (!takeBack(job)) return false;
  job.state_.store(Job::running, std::memory_order_relaxed);
  job.work_();
  job.state_.store(Job::done, std::memory_order_relaxed);
  return true;
}

void WorkerPool::finish(Job& job) {
  assert(job.inHand_);
  if (!runIfQueued(job)) {
    // Spinning is of no use once the worker shares this processor: it waits
    // for this thread to give the processor up.
    bool spinning = true;
    for (int spin = 0;; ++spin) {
      const std::uint32_t seen = finished_.load(std::memory_order_acquire);
      if (job.state_.load(std::memory_order_acquire) == Job::done) break;
      if (spin % 256 == 0) {
        int processor = host_file::currentProcessor();
        spinning = spin < kSpins && (processor < 0 || processor != job.processor_.load(std::memory_order_relaxed));
      }
      if (spinning) {
        relax();
      } else {
        host_wait::whileEqual(finished_, seen);
      }
    }
  }
  job.inHand_ = false;
}

bool WorkerPool::onWorker() { return onWorker_; }

WorkerPool::Job* WorkerPool::take(Worker& worker) {
  std::uint32_t seen = posted_.load(std::memory_order_acquire);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!worker.queue.empty()) {
        Job* job = worker.queue.front();
        worker.queue.pop_front();
        job->state_.store(Job::running, std::memory_order_relaxed);
        return job;
      }
      if (ending_) return nullptr;
    }
    for (int spin = 0;; ++spin) {
      std::uint32_t now = posted_.load(std::memory_order_acquire);
      if (now != seen) {
        seen = now;
        break;
      }
      if (spin < kSpins) {
        relax();
      } else {
        host_wait::whileEqual(posted_, seen);
      }
    }
  }
}

void WorkerPool::serve(Worker& worker) {
  onWorker_ = true;
  while (Job* job = take(worker)) {
    // The scheduler puts a thread it wakes beside the one that woke it at
    // times, and the two then run in turn until it moves one of them: a
    // worker that finds itself on the processor of the thread that posts
    // the jobs leaves it.
    int here = host_file::currentProcessor();
    if (here >= 0 && here == posterProcessor_.load(std::memory_order_relaxed)) {
      host_file::keepThreadOff(here);
      here = host_file::currentProcessor();
    }
    job->processor_.store(here, std::memory_order_relaxed);
    job->work_();
    // The job may be gone once it is done: what is woken is the pool's.
    job->state_.store(Job::done, std::memory_order_release);
    finished_.fetch_add(1, std::memory_order_release);
    host_wait::wakeAll(finished_);
  }
}
