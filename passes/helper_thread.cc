#include "passes/helper_thread.h"

#include <system_error>

#include "host/host_file.h"
#include "host/host_wait.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

// How often a waiting side looks again before it sleeps: about a
// millisecond, several times what a block of a clean file takes to read and
// clean.
constexpr int kSpins = 1 << 15;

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

bool HelperThread::worthUsing() { return host_file::usableProcessors() >= 2; }

HelperThread::~HelperThread() {
  if (busy_) wait();
  if (!thread_.joinable()) return;
  state_.store(std::uint32_t(ending), std::memory_order_release);
  host_wait::wakeOne(state_);
  thread_.join();
}

HelperThread::State HelperThread::awaitState(State wanted) {
  // The other side: the helper while it does a job, the run's thread while
  // the helper waits for one.
  const std::atomic<int>& other = wanted == jobDone ? helperProcessor_ : runProcessor_;
  bool spinning = true;
  for (int spin = 0;; ++spin) {
    std::uint32_t now = state_.load(std::memory_order_acquire);
    if (now == std::uint32_t(wanted) || (wanted == jobReady && now == std::uint32_t(ending))) return State(now);
    // Spinning is of no use once the other side shares this processor: it
    // waits for this one to give the processor up. The scheduler puts a
    // thread it wakes beside the one that woke it at times, and the two then
    // run in turn until it moves one of them.
    if (spin % 256 == 0) {
      int here = host_file::currentProcessor();
      spinning = spin < kSpins && (here < 0 || here != other.load(std::memory_order_relaxed));
    }
    if (spinning) {
      relax();
    } else {
      host_wait::whileEqual(state_, now);
    }
  }
}

void HelperThread::serve() {
  while (awaitState(jobReady) != ending) {
    int here = host_file::currentProcessor();
    if (here >= 0 && here == runProcessor_.load(std::memory_order_relaxed)) {
      host_file::keepThreadOff(here);
      here = host_file::currentProcessor();
    }
    helperProcessor_.store(here, std::memory_order_relaxed);
    job_();
    state_.store(std::uint32_t(jobDone), std::memory_order_release);
    host_wait::wakeOne(state_);
  }
}

void HelperThread::start(std::function<void()> job) {
  runProcessor_.store(host_file::currentProcessor(), std::memory_order_relaxed);
  busy_ = true;
  job_ = std::move(job);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      // No thread to be had: the job is done here and now.
      job_();
      state_.store(std::uint32_t(jobDone), std::memory_order_relaxed);
      return;
    }
  }
  state_.store(std::uint32_t(jobReady), std::memory_order_release);
  host_wait::wakeOne(state_);
}

void HelperThread::wait() {
  runProcessor_.store(host_file::currentProcessor(), std::memory_order_relaxed);
  awaitState(jobDone);
  state_.store(std::uint32_t(idle), std::memory_order_relaxed);
  busy_ = false;
}
