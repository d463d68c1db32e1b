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
constexpr unsigned kMostThreads = 8;

// Tells the processor that this is a loop that waits, so that it spends
// less on it.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#endif
}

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

unsigned runThreadBudget() { return std::clamp(host_file::usableProcessors(), 1u, kMostThreads); }

WorkerPool::WorkerPool(unsigned threads) {
  const unsigned workers = std::max(threads, 1u) - 1;
  threads_.reserve(workers);
  for (unsigned index = 0; index < workers; ++index) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread to be had: the work is shared among those there are.
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(queue_.empty());
    ending_ = true;
  }
  posted_.fetch_add(1, std::memory_order_release);
  host_wait::wakeAll(posted_);
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::post(Job& job) {
  assert(!job.inHand_);
  job.inHand_ = true;
  job.state_.store(Job::queued, std::memory_order_relaxed);
  if (threads_.empty()) return;  // finish() runs it
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&job);
  }
  posted_.fetch_add(1, std::memory_order_release);
  host_wait::wakeOne(posted_);
}

void WorkerPool::finish(Job& job) {
  assert(job.inHand_);
  bool here = threads_.empty();
  if (!here) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto queued = std::find(queue_.begin(), queue_.end(), &job);
    if (queued != queue_.end()) {
      queue_.erase(queued);
      here = true;
    }
  }
  if (here) {
    job.state_.store(Job::running, std::memory_order_relaxed);
    job.work_();
    job.state_.store(Job::done, std::memory_order_relaxed);
  } else {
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

WorkerPool::Job* WorkerPool::take() {
  std::uint32_t seen = posted_.load(std::memory_order_acquire);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        Job* job = queue_.front();
        queue_.pop_front();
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

void WorkerPool::serve() {
  while (Job* job = take()) {
    job->processor_.store(host_file::currentProcessor(), std::memory_order_relaxed);
    job->work_();
    // The job may be gone once it is done: what is woken is the pool's.
    job->state_.store(Job::done, std::memory_order_release);
    finished_.fetch_add(1, std::memory_order_release);
    host_wait::wakeAll(finished_);
  }
}
